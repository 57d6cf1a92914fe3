// Pure parts of the process actions: tree walk, command splitting, dump names, priority
// mapping, and the start-time and /proc parsers behind the PID-reuse check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <set>

#include "actions/memory_dump.hpp"
#include "actions/priority_level.hpp"
#include "actions/process_actions.hpp"
#include "actions/process_target.hpp"
#include "actions/priority_rights.hpp"
#include "actions/shell_execute.hpp"
#include "engine/collector.hpp"
#include "platform/process_control.hpp"

namespace mardelion {
namespace {

// Fills only the fields the tree walk and start checks read; every other field keeps its default.
ProcessInfo proc(uint32_t pid, uint32_t parent, uint64_t age, bool kernel = false) {
  ProcessInfo p;
  p.pid = pid;
  p.kernel = kernel;
  p.parent_pid = parent;
  p.age_secs = age;
  return p;
}

// process_tree lists each child's subtree before its parent, with the root last. A root absent
// from the list is still returned alone.
TEST(ActionsProcessTree, WalkCases) {
  struct Case {
    const char* what;
    std::vector<ProcessInfo> list;
    uint32_t root;
    std::vector<uint32_t> expected;
  };
  // A listed parent that is younger than its "child" (60 > 50) means the PID was reused, so that
  // entry is left out. Equal ages still count as a child. PID 0 and kernel-flagged entries are
  // never children, while PIDs 4 and 5 are.
  const std::vector<Case> cases = {
      {"root missing from the list stands alone", {proc(10, 1, 5)}, 99, {99}},
      {"chain A -> B -> C", {proc(100, 1, 50), proc(200, 100, 40), proc(300, 200, 30)}, 100, {300, 200, 100}},
      {"two children: each subtree in list order, root last",
       {proc(100, 1, 50), proc(201, 100, 40), proc(202, 100, 40), proc(301, 201, 10), proc(302, 202, 10)},
       100,
       {301, 201, 302, 202, 100}},
      {"a 'child' older than its parent names a reused parent PID", {proc(100, 1, 50), proc(200, 100, 60)}, 100, {100}},
      {"same age is still a child", {proc(100, 1, 50), proc(200, 100, 50)}, 100, {200, 100}},
      {"the idle process and the kernel's thread holder are never children",
       {proc(100, 1, 50), proc(2, 100, 9, true), proc(0, 100, 9), proc(5, 100, 9), proc(4, 100, 9)},
       100,
       {5, 4, 100}},
      {"a parent loop is walked once", {proc(100, 200, 50), proc(200, 100, 50)}, 100, {200, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(process_tree(c.list, c.root), c.expected) << c.what;
}

TEST(ActionsProcessTree, EndingATreeReportsEveryFailureInWalkOrder) {
  // PIDs beyond pid_max can't exist, so both ends fail with the system's text; uptime 0 means
  // no start time to check, so the failure is the kill's own.
  Snapshot snapshot;
  snapshot.processes = {proc(2147480000, 1, 50), proc(2147480001, 2147480000, 40)};
  const auto ended = terminate_tree(snapshot, 2147480000);
  ASSERT_FALSE(ended.ok());
  const std::string& text = ended.error();
  // The child's failure starts the text at offset 0, and the root's comes after the " · "
  // separator. This proves the failures follow the walk order, not the list order.
  const size_t child = text.find("PID 2147480001 : ");
  const size_t separator = text.find(" · ");
  const size_t root = text.find("PID 2147480000 : ");
  EXPECT_EQ(child, 0u) << text;
  EXPECT_NE(separator, std::string::npos) << text;
  EXPECT_GT(root, separator) << text;
}

TEST(ActionsProcessTree, RootThatLeftTheSnapshotIsNotEnded) {
  Snapshot snapshot;
  snapshot.uptime = 1000;
  snapshot.processes = {proc(2147480000, 1, 50)};
  // PID 2147480002 is not in the snapshot, so it is reported as gone with the "PID n : " prefix.
  const auto ended = terminate_tree(snapshot, 2147480002);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "PID 2147480002 : " + process_gone_text(2147480002));
}

// Members of a tree whose life the test scripts: what each does while the tree is ended.
struct ScriptedMember {
  uint32_t pid = 0;
  uint32_t parent = 0;
  // The standing that locate reports until every PID in exits_once_killed has been killed.
  Standing at_start = Standing::Running;
  std::vector<uint32_t> exits_once_killed;  // it exits (a zombie of its parent) once these are killed
  bool reaped_before_its_kill = false;     // found running, gone when its signal comes (ESRCH)
};

// Stands in for real processes through TreeMembers, so terminate_tree's handling of members that
// change mid-walk can be scripted. `killed` records each successful kill in order.
class ScriptedTree final : public TreeMembers {
 public:
  explicit ScriptedTree(std::vector<ScriptedMember> members) : members_(std::move(members)) {}

  // A member turns into a zombie only once every PID in its list is in `killed`, so an empty list
  // never changes it. Zombie standing fills the name, parent PID and parent name that make up the
  // already-ended text.
  Result<Located> locate(const ProcessTarget& target) override {
    const ScriptedMember& m = member(target.pid);
    Located located;
    located.pid = m.pid;
    located.standing = m.at_start;
    const bool exited = !m.exits_once_killed.empty() &&
                        std::all_of(m.exits_once_killed.begin(), m.exits_once_killed.end(), [&](uint32_t pid) {
                          return std::find(killed.begin(), killed.end(), pid) != killed.end();
                        });
    if (exited) located.standing = Standing::Zombie;
    if (located.standing == Standing::Zombie) located.zombie = Zombie{"sh", m.parent, "parent"};
    return located;
  }

  // A member reaped before its kill returns false and is not recorded. This stands for a signal
  // that found no process.
  Result<bool> kill(Located& located) override {
    if (member(located.pid).reaped_before_its_kill) return false;
    killed.push_back(located.pid);
    return true;
  }

  std::vector<uint32_t> killed;

 private:
  const ScriptedMember& member(uint32_t pid) const {
    // Dereferences the find_if result unchecked, so every PID terminate_tree asks about must be
    // scripted.
    return *std::find_if(members_.begin(), members_.end(), [pid](const ScriptedMember& m) { return m.pid == pid; });
  }
  std::vector<ScriptedMember> members_;
};

// A shell 100 waiting for its children 201 and 202, listed under parent 50.
TEST(ActionsProcessTree, MembersThatEndOnTheirOwnWhileTheTreeIsEndedCountAsEnded) {
  Snapshot snapshot;
  snapshot.uptime = 1000;
  // Both children (age 40) are younger than shell 100 (age 60), so the walk order is 201, 202,
  // 100.
  snapshot.processes = {proc(100, 50, 60), proc(201, 100, 40), proc(202, 100, 40)};
  const std::string already_ended = "sh s'est déjà terminé ; son parent parent (PID 50) ne l'a pas encore recueilli";
  struct Case {
    const char* what;
    std::vector<ScriptedMember> members;
    std::optional<std::string> failure;  // none: all three counted as ended
    std::vector<uint32_t> killed;
  };
  // A zombie that appears during the walk counts as ended and gets no kill, while one already a
  // zombie at the start is a failure. A member gone before the first signal fails too, yet the
  // rest of the tree is still killed, as the last case's {202, 100} shows.
  const std::vector<Case> cases = {
      {"the root exits once its children are killed",
       {{100, 50, Standing::Running, {201, 202}}, {201, 100}, {202, 100}},
       std::nullopt,
       {201, 202}},
      {"a child is collected between being found and its signal",
       {{100, 50}, {201, 100, Standing::Running, {}, true}, {202, 100}},
       std::nullopt,
       {202, 100}},
      {"a child exits once its sibling is killed", {{100, 50}, {201, 100}, {202, 100, Standing::Running, {201}}}, std::nullopt, {201, 100}},
      {"a root that was a zombie before the first signal",
       {{100, 50, Standing::Zombie}, {201, 100}, {202, 100}},
       "PID 100 : " + already_ended,
       {201, 202}},
      {"a child gone before the first signal",
       {{100, 50}, {201, 100, Standing::Gone}, {202, 100}},
       "PID 201 : " + process_gone_text(201),
       {202, 100}},
  };
  for (const auto& c : cases) {
    ScriptedTree tree(c.members);
    const auto ended = terminate_tree(snapshot, 100, tree);
    if (c.failure) {
      EXPECT_EQ(ended.ok() ? std::string("success") : ended.error(), *c.failure) << c.what;
    } else {
      // On success only ok() is compared. The literal "3" just makes a failing case print its
      // error text.
      EXPECT_EQ(ended.ok() ? std::string("3") : ended.error(), "3") << c.what;
    }
    EXPECT_EQ(tree.killed, c.killed) << c.what;
  }
}

// Sources of a tick whose steps after the process list take long, as on a loaded machine: a
// boot clock that moves 10 s in each of them.
struct SlowTickSources final : CollectorSources {
  // Starts the boot clock at 500 s.
  uint64_t boot_ms = 500'000;
  uint64_t started_secs = 100;  // the one process's start
  uint32_t logical_cpu_count() override { return 1; }
  void collect_counters() override {}
  CpuInfo sample_cpu() override { return CpuInfo{"p", 1, {1}}; }
  MemoryInfo memory_info() override { return {}; }
  std::vector<ProcessInfo> sample_processes(double, unsigned) override {
    ProcessInfo p;
    p.pid = 4242;
    // Measured while boot_ms is 500000, so the age is 500 − 100 = 400 s.
    p.age_secs = boot_ms / 1000 - started_secs;  // measured now
    return {p};
  }
  GpuSample sample_gpu() override { return slow(GpuSample{}); }
  SocketTable socket_table() override { return slow(SocketTable{}); }
  // Each source called after the process list adds 10 s, so an uptime read after those steps is
  // 500 s plus 10 s per step.
  void refresh_drives() override { boot_ms += 10'000; }
  std::string computer_name() override { return slow(std::string("poste")); }
  // Returns the clock as it stands when called. An uptime taken after the slow steps would give a
  // start later than 100 and fail the match.
  uint64_t uptime_ms() override { return boot_ms; }
  std::vector<DiskInfo> disks(double) override { return slow(std::vector<DiskInfo>{}); }
  std::vector<NetInterface> sample_interfaces(double) override { return slow(std::vector<NetInterface>{}); }

  template <class T>
  T slow(T value) {
    boot_ms += 10'000;
    return value;
  }
};

// The start an action checks is the snapshot's uptime minus the process's age: both must be
// read at the same moment, or every process listed by a slow tick looks replaced.
TEST(ActionsTargets, StartSeenInASlowTickIsTheProcesssStart) {
  Collector collector(std::make_unique<SlowTickSources>());
  const Snapshot snapshot = collector.sample().snapshot;
  ASSERT_EQ(snapshot.processes.size(), 1u);
  // Uptime minus age is 500 − 400 = 100 only if both were read at the listing moment.
  const auto started = start_secs_in(snapshot, snapshot.processes[0]);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, 100u);
  // 10000 ticks at 100 per second is 100 s, equal to the expected start.
  EXPECT_TRUE(start_matches(*started, 100 * 100, 100));
}

TEST(ActionsSplitCommand, Cases) {
  const std::set<std::string> existing = {"/opt/Mon Appli/app", "C:/dossier avec blancs"};
  // Lets split_command learn whether an unquoted text with blanks names an existing path, which it
  // then takes whole.
  const PathExists exists = [&](const std::string& p) { return existing.count(p) > 0; };
  struct Case {
    const char* command;
    const char* program;
    const char* arguments;
  };
  // Leading and trailing blanks, a tab and U+3000 among them, are trimmed. Inside the command only
  // spaces split. Blank or empty input gives an empty program.
  const Case cases[] = {
      {"  \"/opt/Mon Appli/app\"  -x  ", "/opt/Mon Appli/app", "-x"},
      {"notepad fichier.txt", "notepad", "fichier.txt"},
      {"/opt/Mon Appli/app", "/opt/Mon Appli/app", ""},  // an existing path with blanks is taken whole
      {"\tC:/dossier avec blancs\u3000", "C:/dossier avec blancs", ""},
      {"\"/sans/fin x", "\"/sans/fin", "x"},  // no closing quote: the quote stays
      {"prog\targ", "prog\targ", ""},        // a tab does not split
      {"prog   a  b ", "prog", "a  b"},
      {"   \t ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto split = split_command(c.command, exists);
    EXPECT_EQ(split.program, c.program) << c.command;
    EXPECT_EQ(split.arguments, c.arguments) << c.command;
  }
}

TEST(ActionsSplitCommand, ArgumentsKeepShellCharactersLiteral) {
  using List = std::vector<std::string>;
  // Double quotes group words and a backslash keeps a quote literal. Shell characters such as ;,
  // $( ), backticks, | and > stay plain text split only at blanks. A no-break space also splits,
  // and "" gives one empty argument.
  EXPECT_EQ(split_arguments("a  \"b c\" d\\\"e"), (List{"a", "b c", "d\"e"}));
  EXPECT_EQ(split_arguments("x;rm -rf y $(z) `w` | v > f"), (List{"x;rm", "-rf", "y", "$(z)", "`w`", "|", "v", ">", "f"}));
  EXPECT_EQ(split_arguments("\"\" é\u00a0ü"), (List{"", "é", "ü"}));
  EXPECT_EQ(split_arguments("   "), List{});
}

TEST(ActionsSplitCommand, EmptyCommandStartsNothing) {
  // A command that is empty after trimming is refused before anything is started.
  EXPECT_EQ(run_new_task("  \t ", false).error(), "commande vide");
  EXPECT_EQ(run_new_task("", true).error(), "commande vide");
  EXPECT_EQ(open_file_location("").error(), "chemin inconnu (droits insuffisants ?)");
}

TEST(ActionsMemoryDump, FileNames) {
  // The program name keeps letters, digits, '.', '_' and '-' and drops spaces, brackets, '/', ';'
  // and non-ASCII letters, so "éèà" leaves an empty name. A negative time is written as 0.
  EXPECT_EQ(dump_file_name("Mon Appli (2).exe", 1234, 1700000000), "MonAppli2.exe-1234-1700000000.dmp");
  EXPECT_EQ(dump_file_name("éèà", 7, 5), "-7-5.dmp");
  EXPECT_EQ(dump_safe_name("a/../b;c_d-e"), "a..bc_d-e");
  EXPECT_EQ(dump_file_name("x", 1, -3), "x-1-0.dmp");
}

// Undoing a lowered priority needs CAP_SYS_NICE or room in the process's RLIMIT_NICE, which
// allows nice values down to 20 − limit.
TEST(ActionsPriorityRights, WhichChangesCouldNotBeUndone) {
  // The fields are CAP_SYS_NICE, then the RLIMIT_NICE value. For example, limit 10 allows nice 10
  // again, so nice 10 → Idle can be undone, but nice 0 → BelowNormal (10) cannot. UINT64_MAX
  // stands for unlimited.
  const NiceRights plain{false, 0}, capable{true, 0}, to_zero{false, 20}, to_ten{false, 10}, huge{false, UINT64_MAX};
  const struct {
    const char* what;
    NiceRights rights;
    int current;
    PriorityLevel level;
    bool one_way;
  } cases[] = {
      {"ordinary user lowers Normal to Idle", plain, 0, PriorityLevel::Idle, true},
      {"ordinary user lowers Normal to BelowNormal", plain, 0, PriorityLevel::BelowNormal, true},
      {"ordinary user raises: refused anyway, nothing to undo", plain, 0, PriorityLevel::High, false},
      {"same level again", plain, 10, PriorityLevel::BelowNormal, false},
      {"already Idle", plain, 19, PriorityLevel::Idle, false},
      {"CAP_SYS_NICE undoes anything", capable, 0, PriorityLevel::Idle, false},
      {"a limit of 20 allows nice 0 again", to_zero, 0, PriorityLevel::Idle, false},
      {"a limit of 10 allows back to nice 10", to_ten, 10, PriorityLevel::Idle, false},
      {"a limit of 10 does not allow back to nice 0", to_ten, 0, PriorityLevel::BelowNormal, true},
      {"unlimited", huge, -20, PriorityLevel::Idle, false},
      {"an unknown level changes nothing", plain, 0, PriorityLevel::Unknown, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(priority_change_is_one_way(c.rights, c.current, c.level), c.one_way) << c.what;
  // Efficiency mode is one-way unless the process may return to nice 0, that is with CAP_SYS_NICE
  // or a limit of 20.
  EXPECT_TRUE(efficiency_mode_is_one_way(plain));
  EXPECT_TRUE(efficiency_mode_is_one_way(to_ten));
  EXPECT_FALSE(efficiency_mode_is_one_way(to_zero));
  EXPECT_FALSE(efficiency_mode_is_one_way(capable));
}

// nice_limit_from reads the soft-limit column of the "Max nice priority" row. "unlimited" becomes
// UINT64_MAX, while a non-number or a missing row gives nullopt.
TEST(ActionsPriorityRights, NiceLimitFromTheLimitsFile) {
  const char* kLimits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max open files            1024                 1048576              files     \n"
      "Max nice priority         %s                    0                    \n"
      "Max realtime priority     0                    0                    \n";
  const struct {
    const char* soft;
    std::optional<uint64_t> limit;
  } cases[] = {{"0", 0}, {"20", 20}, {"unlimited", UINT64_MAX}, {"x", std::nullopt}};
  for (const auto& c : cases) {
    char text[512];
    // Places each case's soft value in the template's %s.
    std::snprintf(text, sizeof text, kLimits, c.soft);
    EXPECT_EQ(platform::nice_limit_from(text), c.limit) << c.soft;
  }
  EXPECT_EQ(platform::nice_limit_from("Max open files 1 1 files\n"), std::nullopt);
}

// Expected start in seconds, then observed start ticks, then the tick rate. The cases show 2.99 s
// later and 2 s earlier accepted, but 3 s later or 100 s earlier refused.
TEST(ActionsProcessTarget, StartTimeTolerance) {
  // 100 ticks per second; the snapshot said the process started 500 s after boot.
  EXPECT_TRUE(start_matches(500, 50000, 100));
  EXPECT_TRUE(start_matches(500, 50299, 100));   // 502.99 s: within the two readings' rounding
  EXPECT_TRUE(start_matches(500, 49800, 100));
  EXPECT_FALSE(start_matches(500, 50300, 100));  // started 3 s later: another process
  EXPECT_FALSE(start_matches(500, 40000, 100));
  EXPECT_TRUE(start_matches(0, 0, 0));           // a broken tick rate does not divide by zero

  // The start is uptime minus age (1000 − 300 = 700). An age above the uptime, or an uptime of 0,
  // gives no start.
  Snapshot snapshot;
  snapshot.uptime = 1000;
  EXPECT_EQ(start_secs_in(snapshot, proc(5, 1, 300)), 700u);
  EXPECT_EQ(start_secs_in(snapshot, proc(5, 1, 1001)), std::nullopt);
  snapshot.uptime = 0;
  EXPECT_EQ(start_secs_in(snapshot, proc(5, 1, 0)), std::nullopt);
}

// PID 0 and values from 0x80000000 up are refused with invalid_pid_text, and their priority is
// reported as Unknown.
TEST(ActionsProcessTarget, InvalidPidsAreRefusedBeforeAnythingIsOpened) {
  for (const uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(terminate_process({pid, std::nullopt}).error(), invalid_pid_text(pid));
    EXPECT_EQ(set_process_suspended({pid, std::nullopt}, true).error(), invalid_pid_text(pid));
    EXPECT_EQ(set_thread_suspended(pid, true).error(), invalid_pid_text(pid));
    EXPECT_EQ(get_priority({pid, std::nullopt}), PriorityLevel::Unknown);
  }
}

// Fields are counted after the last ')', so spaces or ')' in the command name do not shift them.
// 987654 is field 22, the start time, and a line too short to reach it gives nullopt.
TEST(ActionsProcParsers, StartTicksFromStatLine) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21\n";
  EXPECT_EQ(platform::parse_start_ticks("42 (bash)" + tail), 987654u);
  EXPECT_EQ(platform::parse_start_ticks("42 (a) b (c))" + tail), 987654u);  // ')' inside the name
  EXPECT_EQ(platform::parse_start_ticks("42 (x y z)" + tail), 987654u);
  EXPECT_EQ(platform::parse_start_ticks("42 (short) S 1 2"), std::nullopt);
  EXPECT_EQ(platform::parse_start_ticks("no parenthesis"), std::nullopt);
}

TEST(ActionsProcParsers, CpuLists) {
  EXPECT_EQ(platform::parse_cpu_list("0-3\n"), 0xFu);
  // CPUs 0, 2, 4 and 5 set bits 1 + 4 + 16 + 32 = 0x35.
  EXPECT_EQ(platform::parse_cpu_list("0,2,4-5"), 0x35u);
  // The mask holds 64 CPUs, so 0-127 yields all 64 bits set.
  EXPECT_EQ(platform::parse_cpu_list("0-127"), ~uint64_t{0});
  EXPECT_EQ(platform::parse_cpu_list(""), std::nullopt);
  // A range whose end is below its start, like text that is not a number, gives nullopt.
  EXPECT_EQ(platform::parse_cpu_list("3-1"), std::nullopt);
  EXPECT_EQ(platform::parse_cpu_list("a"), std::nullopt);
}

}  // namespace
}  // namespace mardelion
