// The Détails list's order and tree, and the CSV file it exports.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "pages/details/detail_rows.hpp"
#include "pages/details/process_csv.hpp"
#include "platform/file_reader.hpp"
#include "platform/process_control.hpp"

namespace mardelion {
namespace {

using testing::EnvOverride;

// One made-up process: its PID, the PID it names as its parent, and its age in seconds. The tree
// compares ages to tell whether a parent started before its child.
struct Made {
  uint32_t pid;
  uint32_t parent;
  uint64_t age;
};

// Makes one ProcessInfo per Made, in the same order, named "p" followed by its PID (for example
// p42). Every other field is left at its default.
std::vector<ProcessInfo> processes_of(const std::vector<Made>& made) {
  std::vector<ProcessInfo> list;
  for (const auto& m : made) {
    ProcessInfo p;
    p.pid = m.pid;
    p.parent_pid = m.parent;
    p.age_secs = m.age;
    p.name = fmt::format("p{}", m.pid);
    list.push_back(std::move(p));
  }
  return list;
}

// Returns pointers into list, in list's order. They stay valid only while list lives and is not
// resized.
std::vector<const ProcessInfo*> pointers(const std::vector<ProcessInfo>& list) {
  std::vector<const ProcessInfo*> rows;
  for (const auto& p : list) rows.push_back(&p);
  return rows;
}

// (pid, depth) of each display entry, in display order.
std::vector<std::pair<uint32_t, std::size_t>> tree_of(const std::vector<Made>& made) {
  const auto list = processes_of(made);
  auto rows = pointers(list);
  // The rows are sorted by ascending PID (column 1) before the tree is built, so siblings appear
  // in PID order.
  sort_detail_rows(rows, ui::SortState{1, false});
  std::vector<std::pair<uint32_t, std::size_t>> shown;
  // Each display entry names a row by its index in rows, which is how the pairs read back PID and
  // depth.
  for (const auto& e : detail_display_list(rows, true)) shown.emplace_back(rows[e.row]->pid, e.depth);
  return shown;
}

TEST(DetailTree, ParentsChildrenAndTheRowsThatBecomeRoots) {
  using Shown = std::vector<std::pair<uint32_t, std::size_t>>;
  struct Case {
    const char* what;
    std::vector<Made> made;
    Shown expected;
  };
  // First case traced: 1 is the root and its children 3 and 7 follow in PID order. PID 9 sits
  // under 3 at depth 2 and is shown before 7.
  const Case cases[] = {
      {"children under parents, in sort order",
       {{1, 0, 100}, {7, 1, 50}, {3, 1, 60}, {9, 3, 10}},
       {{1, 0}, {3, 1}, {9, 2}, {7, 1}}},
      {"a parent that has ended or is filtered out: a root",
       {{5, 99, 10}, {2, 1, 10}},
       {{2, 0}, {5, 0}}},
      {"a reused parent PID (the parent started after the child): both roots",
       {{10, 20, 100}, {20, 1, 5}, {30, 20, 2}},
       {{10, 0}, {20, 0}, {30, 1}}},
      {"a parent as old as its child keeps it",
       {{4, 0, 8}, {6, 4, 8}},
       {{4, 0}, {6, 1}}},
      {"PID 0 naming itself is a root",
       {{0, 0, 500}, {1, 0, 400}},
       {{0, 0}, {1, 1}}},
      {"a loop of equal ages comes after the reached rows, flat",
       {{31, 32, 7}, {32, 31, 7}, {40, 1, 3}, {1, 0, 9}},
       {{1, 0}, {40, 1}, {31, 0}, {32, 0}}},
      {"a PID listed twice: its later row is the parent",
       {{5, 0, 50}, {5, 0, 60}, {8, 5, 55}},
       {{5, 0}, {5, 0}, {8, 1}}},
  };
  // In the reused-PID case, 20 (aged 5) started after 10 (aged 100), so 10 stays a root while 30
  // (aged 2) stays under 20. In the loop case, 31 and 32 name each other at equal ages, so no root
  // reaches them and they come last at depth 0.
  for (const auto& c : cases) EXPECT_EQ(tree_of(c.made), c.expected) << c.what;
}

TEST(DetailTree, EachRowOnceWhateverTheLinksAndNoRecursionOnLongChains) {
  // 5,000 generations, each started after its parent.
  std::vector<Made> chain;
  // PID i names i − 1 as parent and is aged 10 000 − i, so each child is younger than its parent.
  // The last one, PID 5000, ends up 4999 levels deep.
  for (uint32_t i = 1; i <= 5000; ++i) chain.push_back({i, i - 1, 10'000 - i});
  const auto shown = tree_of(chain);
  ASSERT_EQ(shown.size(), 5000u);
  EXPECT_EQ(shown.back(), (std::pair<uint32_t, std::size_t>{5000, 4999}));
  // One level indents 14 and twelve levels only 140, which is ten levels' worth. Past some depth
  // the indent stops growing, so 4999 levels indent as far as 10.
  EXPECT_EQ(detail_indent(4999), detail_indent(10));
  EXPECT_EQ(detail_indent(12), 140);
  EXPECT_EQ(detail_indent(1), 14);

  // A scramble of parents, equal ages and duplicates: every row is shown exactly once.
  std::vector<Made> scramble;
  // 400 rows over PIDs 0 to 349, so 50 PIDs appear twice. Named parents go up to 352, so some are
  // absent, some form loops, and ages 0 to 4 give many ties.
  for (uint32_t i = 0; i < 400; ++i) scramble.push_back({i % 350, (i * 7919) % 353, (i * 31) % 5});
  const auto list = processes_of(scramble);
  auto rows = pointers(list);
  sort_detail_rows(rows, ui::SortState{4, true});
  std::vector<int> seen(rows.size(), 0);
  // Counts how often each row index appears in the display list. All 400 must appear exactly once,
  // with none dropped or repeated.
  for (const auto& e : detail_display_list(rows, true)) ++seen[e.row];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 400);

  // The flat list is the sorted rows at depth 0.
  const auto flat = detail_display_list(rows, false);
  ASSERT_EQ(flat.size(), 400u);
  for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_TRUE(flat[i].row == i && flat[i].depth == 0);
}

TEST(DetailSort, EachColumnsKeyAndThePidTieBreak) {
  // Column numbers follow the cell order of detail_cells: 0 name, 1 PID, 2 status, 3 user, 4 CPU,
  // 5 private memory, 7 threads, 8 handles, 9 CPU time.
  std::vector<ProcessInfo> list(5);
  const char* names[] = {"beta", "Alpha", "alpha", "Éclair", "zeta"};
  const char* users[] = {"bob", "Zoé", "alice", "Alice", "bob"};
  const float cpus[] = {2.5f, -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 2.5f};
  for (uint32_t i = 0; i < 5; ++i) {
    list[i].pid = 50 - i * 10;  // 50, 40, 30, 20, 10
    list[i].name = names[i];
    list[i].user = users[i];
    list[i].cpu = cpus[i];
    list[i].threads = 3;
    list[i].cpu_time_ms = 1000u * i;
    list[i].handles = 100 - i;
    list[i].private_working_set = 1000u * (i + 1);
  }
  list[3].handles.reset();  // refused: after every known count, in both directions
  list[1].private_working_set.reset();  // the same for a private memory
  list[0].suspended = true;
  list[0].not_responding = true;
  list[4].not_responding = true;

  struct Case {
    ui::SortState sort;
    std::vector<uint32_t> expected;
  };
  // User order traced: comparing bytes puts "Alice" (20) before "Zoé" (40) before "alice" (30),
  // then both "bob" rows, 10 before 50 by PID.
  const Case cases[] = {
      {{0, false}, {30, 40, 50, 10, 20}},  // lower-cased; equal names by PID; "é" after ASCII letters
      {{0, true}, {20, 10, 50, 30, 40}},   // reversed, equal names still by ascending PID
      {{17, false}, {30, 40, 50, 10, 20}},  // an unknown column sorts by name
      {{1, true}, {50, 40, 30, 20, 10}},
      {{2, false}, {20, 30, 40, 10, 50}},  // "En cours" < "Ne répond pas" < "Suspendu"
      {{3, false}, {20, 40, 30, 10, 50}},  // bytes: capitals first
      {{4, false}, {40, 30, 10, 50, 20}},  // -0 before +0, a NaN after every number
      {{7, true}, {10, 20, 30, 40, 50}},   // all equal: ascending PID in both directions
      {{9, true}, {10, 20, 30, 40, 50}},
      {{8, false}, {10, 30, 40, 50, 20}},
      {{8, true}, {50, 40, 30, 10, 20}},
      {{5, false}, {50, 30, 20, 10, 40}},
      {{5, true}, {10, 20, 30, 50, 40}},
  };
  // Memory ascending traced: 1000 (50), 3000 (30), 4000 (20), 5000 (10), then the refused 40.
  // Descending reverses the known figures but still leaves 40 last.
  for (const auto& c : cases) {
    auto rows = pointers(list);
    sort_detail_rows(rows, c.sort);
    std::vector<uint32_t> pids;
    for (const ProcessInfo* p : rows) pids.push_back(p->pid);
    EXPECT_EQ(pids, c.expected) << "column " << c.sort.column << (c.sort.descending ? " descending" : "");
  }
  // A result above 0 means the first process sorts after the second.
  EXPECT_TRUE(compare_detail_processes(list[1], list[2], {0, false}) > 0);  // same name: PID 40 after 30
  // Both are at 2,5 under CPU descending, yet 50 still comes after 10, because the PID tie-break
  // ignores the direction.
  EXPECT_TRUE(compare_detail_processes(list[0], list[4], {4, true}) > 0);
}

TEST(DetailCells, TextsOfOneLine) {
  ProcessInfo p;
  p.name = "serveur";
  p.pid = 4242;
  p.user = "alice";
  p.cpu = 12.345f;
  p.private_working_set = 3u << 20;
  p.arch = "x64";
  p.threads = 9;
  p.handles = 120;
  p.cpu_time_ms = 61'999;
  p.description = "Serveur web";
  p.suspended = true;
  p.not_responding = true;
  // 12,345 shows with one decimal and a comma, 3 << 20 bytes show as 3,0 Mo, and 61 999 ms show as
  // 1 min 01 with the leftover milliseconds dropped.
  EXPECT_EQ(detail_cells(p), (std::array<std::string, 11>{"serveur", "4242", "Suspendu", "alice", "12,3", "3,0 Mo",
                                                           "x64", "9", "120", "1 min 01", "Serveur web"}));
  // Suspendu takes precedence over a process that is not responding. Once suspended is cleared, Ne
  // répond pas shows.
  p.suspended = false;
  EXPECT_EQ(detail_status_text(p), "Ne répond pas");
  p.not_responding = false;
  EXPECT_EQ(detail_status_text(p), "En cours");
  p.zombie = true;
  EXPECT_EQ(detail_status_text(p), "Zombie");
  p.handles.reset();
  // A refused handle count reads as a dash, not as 0.
  EXPECT_EQ(detail_cells(p)[8], "—");
}

TEST(CsvField, QuotingAndFormulaStarters) {
  // Every field is quoted and inner quotes are doubled. A field starting with =, -, +, @, a tab or
  // a carriage return gains a leading apostrophe. A leading space, or an = further in, leaves the
  // field as it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"notepad", "\"notepad\""},
      {"=cmd|' /C calc'!A0", "\"'=cmd|' /C calc'!A0\""},
      {"-2+3", "\"'-2+3\""},
      {"+33 6", "\"'+33 6\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {" =1", "\" =1\""},
      {"a=b", "\"a=b\""},
      {"dit \"bonjour\"", "\"dit \"\"bonjour\"\"\""},
      {"\"", "\"\"\"\""},
      {"=\"x\"", "\"'=\"\"x\"\"\""},
      {"été;hiver", "\"été;hiver\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(csv_field(text), quoted) << text;
}

// Four processes that exercise every field.
std::vector<ProcessInfo> export_sample() {
  // Row 0 keeps every default, so it is PID 0 with empty texts and zero figures, which is the
  // golden file's first process line.
  std::vector<ProcessInfo> list(4);
  list[0].name = "idle";
  list[1].pid = 1;
  list[1].name = "init";
  list[1].user = "root";
  list[1].cpu = 0.04f;
  list[1].private_working_set = 12'345'678;
  list[1].threads = 1;
  list[1].handles = 64;
  list[1].path = "/usr/lib/systemd/systemd";
  list[1].command_line = "/sbin/init splash";
  list[2].pid = 4242;
  list[2].parent_pid = 1;
  list[2].name = "=HYPERLINK(\"x\")";
  list[2].user = "alice;bob";
  list[2].cpu = 99.96f;
  list[2].private_working_set = 1;
  list[2].threads = 12;
  list[2].handles = 3;
  list[2].suspended = true;
  list[2].not_responding = true;
  list[2].path = "/opt/é/app";
  list[2].command_line = "app --titre \"Mon fichier\"\nsuite";
  list[3].pid = 77;
  list[3].parent_pid = 4242;
  list[3].name = "figé";
  list[3].not_responding = true;
  list[3].command_line = "-x";
  list[3].handles.reset();  // another user's: an empty field, not 0
  list[3].private_working_set.reset();
  return list;
}

// The expected bytes open with a UTF-8 byte order mark, put ";" between fields and end each line
// with CRLF. Texts are quoted, numbers and the status are not. 99,96 rounds to 100,0 and 0,04 to
// 0,0. Refused handles and memory leave empty fields, and the newline in the command line stays
// inside its quotes.
constexpr std::string_view kGolden =
    "\xEF\xBB\xBFNom;PID;Parent;Statut;Utilisateur;CPU %;Mémoire (octets);Threads;Handles;Chemin;Ligne de commande\r\n"
    "\"idle\";0;0;En cours;\"\";0,0;0;0;0;\"\";\"\"\r\n"
    "\"init\";1;0;En cours;\"root\";0,0;12345678;1;64;\"/usr/lib/systemd/systemd\";\"/sbin/init splash\"\r\n"
    "\"'=HYPERLINK(\"\"x\"\")\";4242;1;Suspendu;\"alice;bob\";100,0;1;12;3;\"/opt/é/app\";"
    "\"app --titre \"\"Mon fichier\"\"\nsuite\"\r\n"
    "\"figé\";77;4242;Ne répond pas;\"\";0,0;;0;;\"\";\"'-x\"\r\n";

TEST(ProcessCsv, GoldenFileAndAnEmptyList) {
  // kCsvHead is the byte order mark and the header line alone, 103 bytes, and it is the whole
  // output for an empty list.
  EXPECT_EQ(kCsvHead.size(), 103u);
  EXPECT_EQ(processes_csv({}), kCsvHead);
  const auto list = export_sample();
  EXPECT_EQ(processes_csv(pointers(list)), kGolden);
  EXPECT_EQ(csv_file_name(918), "mardelion-processus-918.csv");
}

// Direction controls would turn the rest of a line around in a text viewer; they go before the
// formula check, which then sees what really starts the field.
TEST(ProcessCsv, TextsLoseTheirDirectionControls) {
  std::vector<ProcessInfo> list(1);
  list[0].pid = 5;
  list[0].name = "\u202E=cmd|' /C calc'!A0";
  list[0].user = "a\u2066b";
  list[0].path = "/tmp/facture\u202Efdp.exe";
  list[0].command_line = "\u202Dx";
  const std::string csv = processes_csv(pointers(list));
  // Once U+202E is removed the name starts with =, so it gains the apostrophe like any other
  // formula starter.
  EXPECT_TRUE(csv.starts_with(std::string(kCsvHead) + "\"'=cmd|' /C calc'!A0\";5;")) << csv;
  EXPECT_NE(csv.find(";\"ab\";"), std::string::npos) << csv;
  EXPECT_TRUE(csv.ends_with(";\"/tmp/facturefdp.exe\";\"x\"\r\n")) << csv;
}

TEST(ProcessCsv, ExportWritesTheFileThatPythonsCsvModuleReadsBack) {
  testing::FixtureTree tmp;
  EnvOverride cache("XDG_CACHE_HOME", tmp.root().string());
  ActionReceiver results;
  const auto list = export_sample();
  std::vector<std::string> opened;
  // The opener receives the result text and the file's path, and this one posts the text as a
  // success. The export itself posts nothing else, as the single result below shows.
  export_processes_csv(pointers(list), 918, results.sender(), [&](std::string text, std::string_view path) {
    opened.emplace_back(path);
    results.sender().send({true, std::move(text)});
  });
  // The file lands under $XDG_CACHE_HOME/mardelion/tmp and is named after the number passed, here
  // 918.
  const auto file = tmp.root() / "mardelion/tmp" / "mardelion-processus-918.csv";
  ASSERT_EQ(opened, std::vector<std::string>{file.string()});
  EXPECT_EQ(results.take_all(), (std::vector<ActionResult>{{true, "Export : " + file.string()}}));
  EXPECT_EQ(platform::read_file(file), kGolden);

  // The cells a spreadsheet reader gets back, with ";" between fields.
  nlohmann::json expected = nlohmann::json::array();
  expected.push_back({"Nom", "PID", "Parent", "Statut", "Utilisateur", "CPU %", "Mémoire (octets)", "Threads", "Handles",
                      "Chemin", "Ligne de commande"});
  expected.push_back({"idle", "0", "0", "En cours", "", "0,0", "0", "0", "0", "", ""});
  expected.push_back({"init", "1", "0", "En cours", "root", "0,0", "12345678", "1", "64", "/usr/lib/systemd/systemd",
                      "/sbin/init splash"});
  expected.push_back({"'=HYPERLINK(\"x\")", "4242", "1", "Suspendu", "alice;bob", "100,0", "1", "12", "3", "/opt/é/app",
                      "app --titre \"Mon fichier\"\nsuite"});
  expected.push_back({"figé", "77", "4242", "Ne répond pas", "", "0,0", "", "0", "", "", "'-x"});
  const auto expected_file = tmp.write("attendu.json", expected.dump());
  // Python's csv reader, with utf-8-sig dropping the byte order mark, must give back exactly the
  // expected cells. Otherwise the script exits with 1 and prints what it read.
  const auto script = tmp.write("relire.py", R"(import csv, json, sys
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f, delimiter=";"))
with open(sys.argv[2], encoding="utf-8") as f:
    expected = json.load(f)
if rows != expected:
    sys.stderr.write(repr(rows))
    sys.exit(1)
)");
  auto run = platform::run_and_wait({"/usr/bin/python3", script.string(), file.string(), expected_file.string()});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->error_output;

  // A second export of the same sample replaces the file; a failure of the folder opener
  // still leaves the file and reports the opener's error.
  export_processes_csv({}, 918, results.sender(),
                       [&](std::string, std::string_view) { results.sender().send({false, "pas de gestionnaire"}); });
  EXPECT_EQ(platform::read_file(file), kCsvHead);
  EXPECT_EQ(results.take_all(), (std::vector<ActionResult>{{false, "pas de gestionnaire"}}));
}

TEST(ProcessCsv, AFailedWriteReportsTheErrorAndOpensNothing) {
  testing::FixtureTree tmp;
  EnvOverride cache("XDG_CACHE_HOME", tmp.root().string());
  // The private folder's name taken by a link elsewhere: nothing may be written through it.
  const auto elsewhere = tmp.mkdir("ailleurs");
  tmp.symlink("mardelion/tmp", elsewhere.string());
  ActionReceiver results;
  const auto list = export_sample();
  bool opened = false;
  // The failure is posted as one unsuccessful result carrying the system's error text, and the
  // opener is never called.
  export_processes_csv(pointers(list), 5, results.sender(), [&](std::string, std::string_view) { opened = true; });
  EXPECT_FALSE(opened);
  const auto posted = results.take_all();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(posted[0].success);
  EXPECT_NE(posted[0].text.find("(os error "), std::string::npos) << posted[0].text;
  // The link's target stays empty, so nothing was written through the link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace mardelion
