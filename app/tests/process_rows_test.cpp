// Grouping, ordering and expansion of the Processus rows, and the small lists and menu
// choices the page builds from a snapshot.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pages/processes/process_menus.hpp"
#include "pages/processes/process_rows.hpp"
#include "pages/processes/temperature_labels.hpp"

namespace mardelion {
namespace {

// Builds a process with only PID, name, path, private working set and processor share set. The
// memory given here is always a known figure, even when it is 0. Every other field keeps its
// default.
ProcessInfo proc(uint32_t pid, std::string name, std::string path, uint64_t memory = 0, float cpu = 0) {
  ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.path = std::move(path);
  p.private_working_set = memory;
  p.cpu = cpu;
  return p;
}

// Reduces a row to the three things these tests check, so a whole row list compares in one
// EXPECT_EQ through the defaulted ==.
struct Line {
  uint32_t pid;
  uint64_t count;
  bool is_child;
  friend bool operator==(const Line&, const Line&) = default;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing Line as
// {pid,count} or {pid,count,child}.
void PrintTo(const Line& l, std::ostream* os) { *os << "{" << l.pid << "," << l.count << (l.is_child ? ",child}" : "}"); }

// Keeps the rows' order. For a group row, the PID is that of its representative process.
std::vector<Line> lines(const std::vector<ProcessRow>& rows) {
  std::vector<Line> out;
  for (const auto& r : rows) out.push_back({r.process->pid, r.count, r.is_child});
  return out;
}

// Three "app" processes share /opt/app and one sits under /usr/app. In both sorts, SortState{7,
// false} orders rows by ascending PID.
TEST(ProcessRows, GroupSumsAndRepresentative) {
  std::vector<ProcessInfo> list = {proc(9, "app", "/opt/app", 10, 1), proc(5, "app", "/opt/app", 30, 2),
                                   proc(7, "app", "/opt/app", 30, 4), proc(6, "app", "/usr/app", 1, 8)};
  list[0].io_rate = 100;
  list[1].gpu = 1.5f;
  list[2].connections = 3;
  const auto rows = build_process_rows(list, "", false, true, SortState{7, false}, {});
  ASSERT_EQ(rows.size(), 2u);  // same name under two paths: two groups
  const ProcessRow& group = rows[0];
  // PIDs 5 and 7 tie at 30 on memory, so the lower PID, 5, represents the group.
  EXPECT_EQ(group.process->pid, 5u);  // largest memory, lowest PID among equals
  EXPECT_EQ(group.count, 3u);
  // Memory is 10 + 30 + 30 = 70 and processor share is 1 + 2 + 4 = 7. Graphics share, I/O and
  // connections each come from the one member given that figure.
  EXPECT_EQ(group.memory, 70u);
  EXPECT_FLOAT_EQ(group.cpu, 7);
  EXPECT_EQ(group.gpu, 1.5f);
  EXPECT_EQ(group.io_rate, 100.0);
  EXPECT_EQ(group.connections, 3u);
  EXPECT_FALSE(group.is_child);
  EXPECT_EQ(rows[1].process->pid, 6u);
  EXPECT_EQ(rows[1].count, 1u);

  // Grouping off: one row per process with its own figures.
  EXPECT_EQ(lines(build_process_rows(list, "", false, false, SortState{7, false}, {})),
            (std::vector<Line>{{5, 1, false}, {6, 1, false}, {7, 1, false}, {9, 1, false}}));
}

TEST(ProcessRows, GroupCoversOnlyFilteredProcesses) {
  std::vector<ProcessInfo> list = {proc(1, "app", "/a", 10, 50), proc(2, "app", "/a", 10, 1), proc(3, "app", "/a", 10, 60)};
  // "cpu>10" keeps PID 1 (50) and PID 3 (60) but drops PID 2 (1). The group therefore counts 2 and
  // sums 50 + 60 = 110, not 111.
  const auto rows = build_process_rows(list, "cpu>10", false, true, SortState{2, true}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 2u);
  EXPECT_FLOAT_EQ(rows[0].cpu, 110);
}

TEST(ProcessRows, ExpandedGroupsFollowTheirRowInTheSameOrder) {
  std::vector<ProcessInfo> list = {proc(5, "app", "/a"), proc(9, "app", "/a"), proc(7, "app", "/a"),
                                   proc(8, "solo", "/s"), proc(3, "other", "/o"), proc(4, "other", "/o")};
  // "solo" is listed as expanded but has a single member, so it must still show no child row.
  const std::unordered_set<std::string> expanded = {expansion_key("app", "/a"), expansion_key("solo", "/s")};
  // By PID descending: groups by their representative (lowest PID at equal memory), members
  // under their group also descending, never mixed with other rows; a group of one never opens.
  EXPECT_EQ(lines(build_process_rows(list, "", false, true, SortState{7, true}, expanded)),
            (std::vector<Line>{{8, 1, false}, {5, 3, false}, {9, 1, true}, {7, 1, true}, {5, 1, true}, {3, 2, false}}));
  // Filtered members only.
  EXPECT_EQ(lines(build_process_rows(list, "cpu>-1 9", false, true, SortState{7, true}, expanded)),
            (std::vector<Line>{{9, 1, false}}));
}

TEST(ProcessRows, NameOrderKeepsMembersInListOrderAndTiesGroupsByPid) {
  // "App" under /b and "app" under /a differ in both name and path, so they form two groups. The
  // /a group's representative is PID 3, the lowest PID among equal memory.
  std::vector<ProcessInfo> list = {proc(20, "App", "/b"), proc(9, "app", "/a"), proc(3, "app", "/a"),
                                   proc(12, "app", "/a"), proc(1, "Zeta", "/z")};
  const std::unordered_set<std::string> expanded = {expansion_key("app", "/a")};
  for (const bool descending : {false, true}) {
    const auto got = lines(build_process_rows(list, "", false, true, SortState{0, descending}, expanded));
    // "App" and "app" compare equal lower-cased: the group whose representative has the
    // smaller PID comes first in both directions; members keep the snapshot's order.
    const std::vector<Line> apps = {{3, 3, false}, {9, 1, true}, {3, 1, true}, {12, 1, true}, {20, 1, false}};
    // Descending puts "Zeta" first and ascending puts it last. The two tied "app" groups stay in
    // the same relative order either way.
    std::vector<Line> expected;
    if (descending) expected.push_back({1, 1, false});
    expected.insert(expected.end(), apps.begin(), apps.end());
    if (!descending) expected.push_back({1, 1, false});
    EXPECT_EQ(got, expected) << (descending ? "descending" : "ascending");
  }
}

// The key must keep name and path apart, because "ab" + "c" and "a" + "bc" would join into the
// same text. Only the a/bc group is expanded here, so only it gets child rows.
TEST(ProcessRows, ExpansionKeysOfDifferentGroupsNeverCollide) {
  EXPECT_NE(expansion_key("ab", "c"), expansion_key("a", "bc"));
  std::vector<ProcessInfo> list = {proc(1, "ab", "c"), proc(2, "ab", "c"), proc(3, "a", "bc"), proc(4, "a", "bc")};
  const auto rows = build_process_rows(list, "", false, true, SortState{7, false}, {expansion_key("a", "bc")});
  EXPECT_EQ(lines(rows), (std::vector<Line>{{1, 2, false}, {3, 2, false}, {3, 1, true}, {4, 1, true}}));
}

// Column 2 orders by processor share. PID 5 has the largest share (4), and PIDs 3 and 9 tie at 2
// and stay in ascending PID order whichever way the sort runs: 5, 3, 9 descending and 3, 9, 5
// ascending.
TEST(ProcessRows, EqualRowsOrderByPidInBothDirections) {
  std::vector<ProcessInfo> list = {proc(9, "a", "/9", 0, 2), proc(3, "b", "/3", 0, 2), proc(5, "c", "/5", 0, 4)};
  EXPECT_EQ(lines(build_process_rows(list, "", false, false, SortState{2, true}, {})),
            (std::vector<Line>{{5, 1, false}, {3, 1, false}, {9, 1, false}}));
  EXPECT_EQ(lines(build_process_rows(list, "", false, false, SortState{2, false}, {})),
            (std::vector<Line>{{3, 1, false}, {9, 1, false}, {5, 1, false}}));
}

TEST(ProcessRows, ComparatorPerColumn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // "alpha" sorts before "Zeta" only when both are lower-cased. Compared byte for byte, 'Z' comes
  // before 'a'.
  const ProcessInfo pa = proc(3, "alpha", "/a"), pb = proc(2, "Zeta", "/z");
  const ProcessInfo pc = proc(1, "ab", "/x"), pd = proc(1, "abc", "/y"), pe = proc(1, "Éa", "/e"), pf = proc(1, "éb", "/f");
  auto row = [](const ProcessInfo& p) { return process_row_from(p); };
  struct Case {
    const char* what;
    ProcessRow less;
    ProcessRow greater;
    size_t column;
  };
  std::vector<Case> cases;
  cases.push_back({"name lower-cased", row(pa), row(pb), 0});
  cases.push_back({"name: a prefix first", row(pc), row(pd), 0});
  cases.push_back({"name: Unicode lower case", row(pe), row(pf), 0});
  // Columns 1, 2 and 42 all compare processor share, so the unlisted column 42 behaves like 1 and
  // 2.
  for (const size_t column : {1u, 2u, 42u}) {
    ProcessRow a = row(pa), b = row(pb);
    a.cpu = 1;
    b.cpu = 2;
    cases.push_back({"cpu", a, b, column});
    // -0 and +0 are equal under ==, yet the comparator must still rank -0 first so that the
    // ordering stays strong.
    a.cpu = -0.0f;
    b.cpu = 0.0f;
    cases.push_back({"cpu: -0 before +0", a, b, column});
    a.cpu = 1e30f;
    b.cpu = nan;
    cases.push_back({"cpu: NaN after every number", a, b, column});
  }
  {
    ProcessRow a = row(pa), b = row(pb);
    a.memory = 1;
    // The largest uint64_t must still compare as greater than 1, so memory is compared as an
    // unsigned value.
    b.memory = ~uint64_t{0};
    cases.push_back({"memory, unsigned", a, b, 3});
    a.io_rate = 1;
    b.io_rate = 2;
    cases.push_back({"io", a, b, 4});
    a.gpu = 0;
    b.gpu = 0.5f;
    cases.push_back({"gpu", a, b, 5});
    a.connections = 1;
    b.connections = 2;
    cases.push_back({"connections", a, b, 6});
    // Column 7 is the PID. Here b holds PID 2 and a holds PID 3, so b is the lesser row.
    cases.push_back({"pid", b, a, 7});
  }
  // An unknown figure comes after every known one, even after a NaN.
  for (const size_t column : {3u, 4u, 5u, 6u}) {
    ProcessRow unknown = row(pa), known = row(pb);
    unknown.memory.reset();
    known.memory = 0u;
    unknown.io_rate.reset();
    unknown.gpu.reset();
    unknown.connections.reset();
    known.io_rate = std::numeric_limits<double>::quiet_NaN();
    known.gpu = nan;
    known.connections = ~uint32_t{0};
    cases.push_back({"unknown after known", known, unknown, column});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(compare_process_rows(c.less, c.greater, c.column), std::strong_ordering::less) << c.what;
    EXPECT_EQ(compare_process_rows(c.greater, c.less, c.column), std::strong_ordering::greater) << c.what;
    // Comparing a row with itself must give equal, which keeps the comparator usable as a strict
    // ordering for sorting.
    EXPECT_EQ(compare_process_rows(c.less, c.less, c.column), std::strong_ordering::equal) << c.what;
  }
}

// Rows whose figure is unknown ("—") go last in both directions, as in a spreadsheet; among
// themselves, and among equal known ones, by PID.
TEST(ProcessRows, UnknownFiguresGoLastInBothDirections) {
  std::vector<ProcessInfo> list = {proc(1, "a", "/1"), proc(2, "b", "/2"), proc(3, "c", "/3"), proc(4, "d", "/4")};
  list[0].io_rate.reset();  // another user's process: its I/O is closed to this one
  list[0].gpu.reset();
  list[0].connections.reset();
  list[1].io_rate = 5.0;
  list[1].gpu = 0.0f;
  list[1].connections = 0u;
  list[2].io_rate.reset();
  list[2].gpu.reset();
  list[2].connections.reset();
  list[3].io_rate = 9.0;
  list[3].gpu = 7.0f;
  list[3].connections = 3u;
  struct Case {
    size_t column;
    bool descending;
    std::vector<uint32_t> expected;
  } cases[] = {
      {4, false, {2, 4, 1, 3}}, {4, true, {4, 2, 1, 3}}, {5, false, {2, 4, 1, 3}},
      {5, true, {4, 2, 1, 3}},  {6, false, {2, 4, 1, 3}}, {6, true, {4, 2, 1, 3}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> order;
    for (const auto& r : build_process_rows(list, "", false, false, SortState{c.column, c.descending}, {}))
      order.push_back(r.process->pid);
    EXPECT_EQ(order, c.expected) << "column " << c.column << (c.descending ? " descending" : " ascending");
  }
  // The members of an expanded group alike.
  for (auto& p : list) p.name = "x", p.path = "/x";
  for (const bool descending : {false, true}) {
    const auto rows =
        build_process_rows(list, "", false, true, SortState{4, descending}, {expansion_key("x", "/x")});
    ASSERT_EQ(rows.size(), 5u);
    // The two members with unknown I/O occupy the last two rows whatever the direction.
    EXPECT_EQ(rows[3].process->pid, 1u);
    EXPECT_EQ(rows[4].process->pid, 3u);
  }
}

// A group's memory, I/O, graphics share and connections add up its members' known figures:
// unknown only when every member's is; a connection shared by two known members counts once.
// A member whose memory is unknown comes after the known ones: it cannot stand for the group.
TEST(ProcessRows, GroupSumsLeaveUnknownFiguresOut) {
  // The proc call sets memory to the PID. A known member then overwrites it with io × 1000, and an
  // unknown member clears memory, I/O, graphics share and connections.
  auto member = [](uint32_t pid, bool known, double io, uint32_t connections, std::vector<uint64_t> shared = {}) {
    ProcessInfo p = proc(pid, "app", "/a", pid);
    if (known) {
      p.private_working_set = static_cast<uint64_t>(io) * 1000;
      p.io_rate = io;
      p.gpu = static_cast<float>(io);
      p.connections = connections;
      p.shared_connections = std::move(shared);
    } else {
      p.private_working_set.reset();
      p.io_rate.reset();
      p.gpu.reset();
      p.connections.reset();
    }
    return p;
  };
  struct Case {
    const char* what;
    std::vector<ProcessInfo> members;
    std::optional<double> io;
    std::optional<uint32_t> connections;
  };
  // In "some known", I/O is 5 + 0 = 5, memory is 5000, and connections are 2 + 0 = 2. In "known
  // shared once", I/O is 1 + 2 = 3, and connections are 2 + 1 − 1 = 2 because connection 77 is
  // counted once.
  const Case cases[] = {
      {"all unknown", {member(1, false, 0, 0), member(2, false, 0, 0)}, std::nullopt, std::nullopt},
      {"some known", {member(1, false, 0, 0), member(2, true, 5, 2), member(3, true, 0, 0)}, 5.0, 2u},
      {"known shared once", {member(1, true, 1, 2, {77}), member(2, true, 2, 1, {77}), member(3, false, 0, 0)}, 3.0, 2u},
  };
  for (const auto& c : cases) {
    const auto rows = build_process_rows(c.members, "", false, true, SortState{7, false}, {});
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].io_rate, c.io) << c.what;
    EXPECT_EQ(rows[0].memory, c.io ? std::optional<uint64_t>(static_cast<uint64_t>(*c.io) * 1000) : std::nullopt)
        << c.what;
    if (c.io) {
      // The representative is chosen by largest memory, so once any member's memory is known, the
      // representative must have known memory.
      EXPECT_TRUE(rows[0].process->private_working_set.has_value()) << c.what;
    }
    EXPECT_EQ(rows[0].gpu, c.io ? std::optional<float>(static_cast<float>(*c.io)) : std::nullopt) << c.what;
    EXPECT_EQ(rows[0].connections, c.connections) << c.what;
  }
}

TEST(ProcessRows, MemberRowsCarryTheirOwnFigures) {
  std::vector<ProcessInfo> list = {proc(1, "app", "/a", 5, 1), proc(2, "App", "/a", 6, 2), proc(3, "app", "/a", 7, 3)};
  std::vector<const ProcessInfo*> filtered = {&list[0], &list[1], &list[2]};
  // Matching is byte for byte, so PID 2's "App" is left out. Each member row keeps its own
  // figures: PID 3 shows memory 7 and processor share 3.
  const auto members = group_member_rows(filtered, "app", "/a");  // byte for byte: "App" is not one
  EXPECT_EQ(lines(members), (std::vector<Line>{{1, 1, true}, {3, 1, true}}));
  EXPECT_EQ(members[1].memory, 7u);
  EXPECT_FLOAT_EQ(members[1].cpu, 3);
}

TEST(ProcessPageLists, TemperatureLabelsAndMenuLogic) {
  std::vector<GpuInfo> gpus(3);
  // GPU 0 has no temperature, so only two labels appear. Values are rounded to the nearest degree:
  // 65.4 becomes 65 and 70.6 becomes 71.
  gpus[1].temperature = 65.4f;
  gpus[2].temperature = 70.6f;
  EXPECT_EQ(temperature_labels(gpus), (std::vector<std::string>{"65 °C", "71 °C"}));

  EXPECT_EQ(kPriorityMenuOrder.front(), PriorityLevel::Realtime);
  EXPECT_EQ(kPriorityMenuOrder.back(), PriorityLevel::Idle);
  EXPECT_EQ(priority_done_text(PriorityLevel::High), "Priorité : Haute");

  // One box is made for each bit set in the second mask, and a box is ticked where the first mask
  // has that bit. Here that gives boxes 0 to 7, with only 0 and 1 ticked.
  const auto boxes = affinity_boxes(0b11, 0xFF);
  ASSERT_EQ(boxes.size(), 8u);
  EXPECT_EQ(boxes[7].label, "Processeur logique 7");
  for (const auto& box : boxes) EXPECT_EQ(box.ticked, box.processor < 2) << box.processor;
  // The mask 0b1010 allows processors 1 and 3 only, so two boxes appear even though every bit of
  // the first mask is set.
  EXPECT_EQ(affinity_boxes(~uint64_t{0}, 0b1010).size(), 2u);
  // Bit 63 must become processor 63 without the shift overflowing.
  EXPECT_EQ(affinity_boxes(0, 1ULL << 63).back().processor, 63);
  // Flips a single bit: 0xFF with bit 3 cleared is 0xF7.
  EXPECT_EQ(toggled_affinity(0xFF, 3), 0xF7u);
  EXPECT_EQ(toggled_affinity(0x1, 0), 0u);  // an empty mask is asked for; the system refuses it
}

}  // namespace
}  // namespace mardelion
