// The Diagnostic page's pure parts: the anomaly cards' scale and selection, the port tool, the
// search path, the comparison of two instants, why-slow and the report's text.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "pages/diagnostic/alert_actions.hpp"
#include "pages/diagnostic/alert_cards.hpp"
#include "pages/diagnostic/compare_tool.hpp"
#include "pages/diagnostic/report_tool.hpp"
#include "pages/diagnostic/tool_box.hpp"
#include "pages/diagnostic/why_slow_tool.hpp"
#include "processes_page_fixture.hpp"
#include "theme/format.hpp"

namespace mardelion::testing {
namespace {

// Builds a finding with the fixed headline "titre" and an optional graph series; the caller's name
// and series are moved in, and every other field keeps its default.
Alert alert(AlertKind kind, uint32_t pid, std::string name, std::vector<float> series = {}) {
  Alert a;
  a.kind = kind;
  a.pid = pid;
  a.name = std::move(name);
  a.headline = "titre";
  a.series = std::move(series);
  return a;
}

// The scale's top is the largest finite value times 1.15, so negatives and NaN never set it: {0.2,
// -3, 1} gives 1.15. The caption prints that top as a whole number, so 1.15 reads 1 and 87.3 ×
// 1.15 ≈ 100.4 reads 100.
TEST(AlertCards, GraphScaleAndCaption) {
  const float nan = std::nanf("");
  EXPECT_FLOAT_EQ(alert_graph_top(std::vector<float>{0.2f, -3, 1}), 1.15f);
  EXPECT_FLOAT_EQ(alert_graph_top(std::vector<float>{nan, 87.3f, 10}), 87.3f * 1.15f);
  EXPECT_EQ(alert_graph_caption(alert(AlertKind::CpuHog, 9, "a", {0.5f, 1, -2})),
            "Processeur (% du total) · sommet de l'échelle : 1");
  EXPECT_EQ(alert_graph_caption(alert(AlertKind::CpuHog, 9, "a", {10, 87.3f, 50})),
            "Processeur (% du total) · sommet de l'échelle : 100");
  EXPECT_EQ(alert_graph_title(AlertKind::MemoryLeak), "Mémoire privée (Mo)");
  EXPECT_EQ(alert_graph_title(AlertKind::HandleLeak), "Handles");
}

// A card is matched by kind and PID together, and any selection that matches no card falls back to
// the first.
TEST(AlertCards, ExpandedCardFollowsTheSelection) {
  // The last card has ended meanwhile: kept in place under the pointer, it stays selectable.
  const std::vector<AlertCards::Shown> cards = {{alert(AlertKind::StuckThread, 40, "a")},
                                                {alert(AlertKind::CpuHog, 40, "a")},
                                                {alert(AlertKind::CpuHog, 50, "b"), true}};
  // With no cards there is nothing to expand, whatever the selection.
  EXPECT_EQ(expanded_card({}, AlertSelection{}), std::nullopt);
  EXPECT_EQ(expanded_card(cards, AlertSelection{}), 0u);  // nothing selected: the first
  // Kind 5 is the hog kind, so {5, 40} picks card 1, not the stuck-thread card 0 that shares PID
  // 40.
  EXPECT_EQ(expanded_card(cards, AlertSelection{5, 40}), 1u);  // same PID, other kind: only that card
  EXPECT_EQ(expanded_card(cards, AlertSelection{5, 50}), 2u);
  // No card has kind 2 with PID 50.
  EXPECT_EQ(expanded_card(cards, AlertSelection{2, 50}), 0u);  // gone: the first
}

// Silencing stores the name lowercased, "Éditeur" becoming "éditeur", so the accented capital is
// folded too. Findings are dropped only where the name is exactly the chosen one.
TEST(AlertActions, SilencingANameAndTheProcessOfAFinding) {
  PageFixture f;
  f.state.shared = std::make_shared<SharedState>();
  f.state.alerts = {alert(AlertKind::MemoryLeak, 10, "Éditeur"), alert(AlertKind::CpuHog, 10, "Éditeur"),
                    alert(AlertKind::CpuHog, 11, "éditeur"), alert(AlertKind::CpuHog, 12, "autre")};
  const Alert chosen = f.state.alerts[0];
  silence_alert(f.state, chosen);
  EXPECT_EQ(copy_ignored(*f.state.shared), (IgnoredNames{"éditeur"}));
  EXPECT_EQ(f.state.settings.ignored, (std::vector<std::string>{"éditeur"}));
  ASSERT_EQ(f.state.alerts.size(), 2u);  // exactly that name; the other case stays until the next analysis
  EXPECT_EQ(f.state.alerts[0].pid, 11u);
  // The shared set still holds one name after the second silence, while the settings list grows to
  // two entries.
  silence_alert(f.state, f.state.alerts[0]);
  EXPECT_EQ(copy_ignored(*f.state.shared).size(), 1u);
  EXPECT_EQ(f.state.settings.ignored.size(), 2u);

  // With uptime 1000 and age 100 the process started at 900. Starts from 898 to 902 count as the
  // same process; 897 and 950 do not.
  Snapshot s;
  s.uptime = 1000;
  ProcessInfo p = made_up(10, "x");
  p.age_secs = 100;  // started at 900
  Alert a = alert(AlertKind::CpuHog, 10, "x");
  // A finding that carries no start is accepted for any process under its PID.
  EXPECT_TRUE(is_alert_process(s, p, a));  // start unknown: taken as it is
  for (const auto& [started, same] : std::vector<std::pair<uint64_t, bool>>{{900, true}, {898, true}, {902, true}, {897, false}, {950, false}}) {
    a.started_secs = started;
    EXPECT_EQ(is_alert_process(s, p, a), same) << started;
  }
  // The target keeps the finding's own start, 899, not the 900 derived from the snapshot.
  a.started_secs = 899;
  EXPECT_EQ(alert_target(s, p, a).started_secs, 899u);
}

// Blanks around the digits, a leading "+" and leading zeros are accepted. A minus sign, an inner
// blank, anything above 65535 and a digit run too long for any integer all give no port.
TEST(PortTool, PortTextsAndListeners) {
  const std::vector<std::pair<std::string, std::optional<uint16_t>>> cases = {
      {"443", 443}, {"  443\t", 443}, {"+443", 443}, {"0443", 443}, {"65535", 65535}, {"0", 0}, {"000000000080", 80},
      {"-1", std::nullopt}, {"65536", std::nullopt}, {"44a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt}, {"4 43", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;

  // The second name carries a line break and text that mimics another owner's suffix; it must stay
  // on its owner's one line.
  std::vector<ProcessInfo> processes = {made_up(1, "web"), made_up(2, "dns\nfaux · PID 9"), made_up(3, "autre")};
  processes[0].listening_ports = {80, 443};
  processes[1].listening_ports = {53, 443};  // one by TCP, one by UDP: both listed
  // A name with a line break stays on its owner's line.
  EXPECT_EQ(port_owner_lines(processes, 443),
            (std::vector<std::string>{"web · PID 1", "dns faux · PID 9 · PID 2"}));
  // When no process lists the port, the answer is an empty list.
  EXPECT_TRUE(port_owner_lines(processes, 8080).empty());
  EXPECT_EQ(no_port_owner_text(processes), "Aucun processus n'écoute sur ce port.");
  // Another user's process whose sockets are closed to this user is no answer either way.
  processes[2].listening_ports.reset();
  EXPECT_EQ(port_owner_lines(processes, 443).size(), 2u);
  EXPECT_EQ(no_port_owner_text(processes), "Aucun des processus examinés n'écoute sur ce port.");
}

// Blanks are trimmed first, then every leading and trailing quote: three opening and two closing
// quotes all go. Blanks inside the quotes and a quote within the path stay, and a path of blanks
// only becomes empty.
TEST(FileLockTool, SearchPathDropsSurroundingBlanksThenQuotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  \"/tmp/a b.txt\"  ", "/tmp/a b.txt"},
      {"\"\"\"/tmp/x\"\"", "/tmp/x"},
      {"\" /tmp/espace \"", " /tmp/espace "},  // blanks inside the quotes stay
      {"/tmp/in\"side", "/tmp/in\"side"},
      {"   ", ""},
  };
  for (const auto& [typed, path] : cases) EXPECT_EQ(search_path(typed), path) << typed;
}

// Builds a table keyed by PID from (PID, name, private bytes) rows.
MemoryTable table(std::vector<std::tuple<uint32_t, std::string, uint64_t>> rows) {
  std::vector<ProcessInfo> processes;
  for (auto& [pid, name, bytes] : rows) {
    ProcessInfo p = made_up(pid, name);
    p.private_bytes = bytes;
    processes.push_back(p);
  }
  return memory_by_pid(processes);
}

// A PID counts as appeared when it is absent from the other table or carries another name there.
// The comparison is case-sensitive, so "Casse" and "casse" differ. Entries read "name (pid)" and
// sort as bytes, which puts "Zz" before "app".
TEST(CompareInstants, AppearedDisappearedAndReusedPids) {
  const MemoryTable before = table({{56, "app", 0}, {1234, "app", 0}, {7, "ancien", 0}, {8, "Casse", 0}, {9, "reste", 0}});
  const MemoryTable now = table({{56, "app", 0}, {1234, "app", 0}, {7, "nouveau", 0}, {8, "casse", 0}, {9, "reste", 0},
                                 {20, "zz", 0}, {21, "Zz", 0}, {12, "app", 0}});
  EXPECT_EQ(list_appeared(now, before),
            (std::vector<std::string>{"Zz (21)", "app (12)", "casse (8)", "nouveau (7)", "zz (20)"}));
  // Swapping the arguments lists what disappeared.
  EXPECT_EQ(list_appeared(before, now), (std::vector<std::string>{"Casse (8)", "ancien (7)"}));
  EXPECT_TRUE(list_appeared(now, now).empty());  // right after the click: nothing

  // PIDs of one name compare as text.
  EXPECT_EQ(list_appeared(table({{1234, "a", 0}, {56, "a", 0}}), {}), (std::vector<std::string>{"a (1234)", "a (56)"}));
  // The later of two records with one PID is kept.
  EXPECT_EQ(table({{5, "premier", 0}, {5, "second", 0}}).at(5).name, "second");
}

// Growth must exceed 5 MiB, 5,242,880 bytes: "juste" at exactly that is out and "audessus" one
// byte more is in. A fall is never growth.
TEST(CompareInstants, MemoryGrowthAboveFiveMebibytes) {
  std::vector<std::tuple<uint32_t, std::string, uint64_t>> before_rows, now_rows;
  before_rows = {{1, "juste", 100}, {2, "audessus", 100}, {3, "baisse", 50'000'000}, {4, "Nom", 0}};
  now_rows = {{1, "juste", 100 + 5'242'880}, {2, "audessus", 100 + 5'242'881}, {3, "baisse", 0}, {4, "nom", 99'000'000}};
  // Twelve processes grow by 10 to 21 MiB. With "audessus" that makes thirteen above the
  // threshold, and only the ten largest are kept, in descending order.
  for (uint32_t i = 0; i < 12; ++i) {
    before_rows.emplace_back(100 + i, "g" + std::to_string(i), 0);
    now_rows.emplace_back(100 + i, "g" + std::to_string(i), (10 + i) * 1'048'576ull);
  }
  // PID 4 grows by 99 MB but changed its name from "Nom" to "nom", so it is a different process
  // and is missing from the front.
  const auto grown = memory_growth(table(now_rows), table(before_rows));
  ASSERT_EQ(grown.size(), 10u);
  EXPECT_EQ(grown.front().name, "g11");
  // g11 grew by (10 + 11) × 1,048,576 bytes.
  EXPECT_EQ(grown.front().growth, 21 * 1'048'576);
  for (std::size_t i = 1; i < grown.size(); ++i) EXPECT_GE(grown[i - 1].growth, grown[i].growth);
  for (const auto& g : grown) EXPECT_NE(g.name, "audessus");  // 5 MiB + 1 byte, but the smallest of 13

  // Among three processes only "audessus" passes the threshold.
  const auto few = memory_growth(table({{1, "juste", 5'242'880}, {2, "audessus", 5'242'881}, {3, "baisse", 0}}),
                                 table({{1, "juste", 0}, {2, "audessus", 0}, {3, "baisse", 9'000'000}}));
  ASSERT_EQ(few.size(), 1u);
  EXPECT_EQ(few[0].name, "audessus");
}

// One second of history with memory fixed at 50.
HistorySample second(float cpu, std::vector<TopProcess> top = {}) {
  HistorySample s;
  s.cpu = cpu;
  s.memory = 50;
  s.top = std::move(top);
  return s;
}

// An empty history gives zero seconds, zero averages and no consumers.
TEST(WhySlow, AveragesAndConsumersOverTheLastMinute) {
  const WhySlow empty = why_slow(HistoryModel{});
  EXPECT_EQ(empty.seconds, 0u);
  for (const auto& [label, average] : empty.averages) EXPECT_EQ(average, 0) << label;
  EXPECT_TRUE(empty.consumers.empty());

  HistoryModel h;
  // These ten older seconds at 100 % fall outside the last minute and must not lift the average.
  for (int i = 0; i < 10; ++i) h.per_second.push_back(second(100, {{"ancien", 99}}));  // outside the window
  for (int i = 0; i < 60; ++i) {
    std::vector<TopProcess> top;
    if (i % 2 == 0) top.push_back({"moitié", 50});
    if (i == 1) top = {{"double", 30}, {"double", 30}, {"a", 6}};
    if (i == 3) top = {{"b", 5}, {"c", 4}, {"d", 3}};
    if (i == 5) top = {{"e", 2}, {"f", 1}};
    // The first 30 seconds read 80.8 and the last 30 read 80, so the minute averages 80.4.
    h.per_second.push_back(second(i < 30 ? 80.4f * 2 - 80 : 80, top));
  }
  const WhySlow summary = why_slow(h);
  EXPECT_EQ(summary.seconds, 60u);
  EXPECT_NEAR(summary.averages[0].second, 80.4f, 0.01f);
  EXPECT_STREQ(summary.averages[0].first, "Processeur");
  EXPECT_EQ(summary.averages[1].second, 50);
  // Each name's share is its total over the window divided by the window's seconds. "moitié" gets
  // 50 × 30 / 60 = 25, and "double" gets (30 + 30) / 60 = 1.
  ASSERT_EQ(summary.consumers.size(), 5u);  // seven names and "moitié": the five largest
  EXPECT_EQ(summary.consumers[0].first, "moitié");
  EXPECT_EQ(format_percent(summary.consumers[0].second), "25,0 %");  // 50 % in 30 of 60 seconds
  EXPECT_EQ(summary.consumers[1].first, "double");
  EXPECT_FLOAT_EQ(summary.consumers[1].second, 1.0f);  // both entries of one second add up

  // With only 25 seconds recorded, the window is those 25: "x" at 25 every second averages 25, not
  // 25 × 25 / 60.
  HistoryModel short_ring;
  for (int i = 0; i < 25; ++i) short_ring.per_second.push_back(second(10, {{"x", 25}}));
  const WhySlow partial = why_slow(short_ring);
  EXPECT_EQ(partial.seconds, 25u);
  EXPECT_FLOAT_EQ(partial.averages[0].second, 10);
  EXPECT_FLOAT_EQ(partial.consumers[0].second, 25);
}

// The computer's line break becomes a space. Uptime 3725 s is 1 h 02, CPU 12.6 rounds to 13 %,
// memory shows total minus available (2 of 8 Go), and the disk's 7.5 % shows as 8 %.
TEST(DiagnosticReport, WholeTextOfAMadeUpMachine) {
  Snapshot s;
  s.computer = "poste\nbureau";
  s.sequence = 42;
  s.uptime = 3725;
  s.cpu.name = "Processeur Test";
  s.cpu.total = 12.6f;
  s.memory.total = 8ull << 30;
  s.memory.available = 6ull << 30;
  s.memory.commit = 3ull << 30;
  s.memory.commit_limit = 12ull << 30;
  s.gpus.resize(1);
  s.gpus[0].name = "Carte";
  s.gpus[0].usage = 3.4f;
  s.disks = {{"Disque 0", 7.5f, 0, 0, 0, 100ull << 30}};
  // The idle process at PID 0 uses 90 % but appears in neither consumer list.
  s.processes = {made_up(0, "Processus inactif", 90, 0), made_up(7, "a*b_c", 5, 10 << 20), made_up(8, "gros", 1, 2ull << 30),
                 made_up(9, "égal", 5, 10 << 20)};
  // Another user's, its memory closed to this one: last among the largest, as in the tables.
  s.processes.insert(s.processes.begin() + 1, made_up(6, "fermé", 0.5f, 0));
  // With its working set unknown, PID 6 shows "—" and sorts last in the memory list.
  s.processes[1].private_working_set.reset();
  Alert leak = alert(AlertKind::MemoryLeak, 8, "gros");
  leak.headline = "+70 Mo par heure, 2048 Mo au total";

  EXPECT_EQ(report_file_name(s.sequence), "mardelion-rapport-42.md");
  EXPECT_EQ(report_text(s, std::vector<Alert>{leak}),
            "# Rapport Mardelion : poste bureau\n"
            "\n"
            "Allumé depuis 1 h 02\n"
            "Processeur : Processeur Test (13 %)\n"
            "Mémoire : 2,0 Go / 8,0 Go (validée 3,0 Go / 12,0 Go)\n"
            "Graphique : Carte (3 %)\n"
            "Disque 0 : 8 % actif, 100,0 Go libres\n"
            "\n"
            "## Anomalies\n"
            "\n"
            "- Fuite mémoire probable : gros (PID 8) : +70 Mo par heure, 2048 Mo au total\n"
            "\n"
            "## Principaux consommateurs : Processeur\n"
            "\n"
            "- a*b_c (PID 7) : 5,0 % · 10,0 Mo\n"
            "- égal (PID 9) : 5,0 % · 10,0 Mo\n"
            "- gros (PID 8) : 1,0 % · 2,0 Go\n"
            "- fermé (PID 6) : 0,5 % · —\n"
            "\n"
            "## Principaux consommateurs : Mémoire\n"
            "\n"
            "- gros (PID 8) : 1,0 % · 2,0 Go\n"
            "- a*b_c (PID 7) : 5,0 % · 10,0 Mo\n"
            "- égal (PID 9) : 5,0 % · 10,0 Mo\n"
            "- fermé (PID 6) : 0,5 % · —\n");

  // An empty snapshot still yields every section: zero sizes as "0 Ko", "Aucune." under anomalies,
  // and consumer headings with nothing under them.
  Snapshot bare;
  const std::string text = report_text(bare, {});
  EXPECT_NE(text.find("Mémoire : 0 Ko / 0 Ko (validée 0 Ko / 0 Ko)\n\n## Anomalies\n\nAucune.\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("## Principaux consommateurs : Mémoire\n\n"));
}

// A name is made up by whoever starts the process: the report, read in a terminal, must carry
// nothing that the terminal would act on.
TEST(DiagnosticReport, HostileNamesLoseTheirControlCharacters) {
  // Escape, bell, backspace, DEL and the C1 byte pair \xc2\x9b are removed. Tab and line break
  // stay, and the printable rest of each sequence remains as plain text.
  Snapshot s;
  s.computer = "poste\x1b]0;pwned\x07";
  s.processes = {made_up(7, "\x1b[2J\x1b[1;1HÉcran\x08\x08\x7f\xc2\x9b" "31m\tvidé", 5, 1 << 20)};
  Alert hostile = alert(AlertKind::CpuHog, 7, s.processes[0].name);
  const std::string text = report_text(s, std::vector<Alert>{hostile});
  // Every byte is checked: below 0x20 only line break and tab may appear, and 0xC2 followed by
  // 0x80–0x9F would encode a C1 control.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE(b >= 0x20 || b == '\n' || b == '\t') << "control byte " << int(b) << " at " << i;
    EXPECT_NE(b, 0x7F) << i;
    if (b == 0xC2 && i + 1 < text.size()) {
      EXPECT_GT(static_cast<unsigned char>(text[i + 1]), 0x9F) << "C1 code point at " << i;
    }
  }
  // The title's name and the anomaly and consumer lines all show what is left after removal.
  EXPECT_NE(text.find("# Rapport Mardelion : poste]0;pwned\n"), std::string::npos);
  EXPECT_NE(text.find("- [2J[1;1HÉcran31m\tvidé (PID 7) : 5,0 %"), std::string::npos);
  EXPECT_NE(text.find(": [2J[1;1HÉcran31m\tvidé (PID 7) :"), std::string::npos);
}

// A reader that lays text out both ways would turn the rest of a name's line around at a
// direction control: the report carries none.
TEST(DiagnosticReport, NamesLoseTheirDirectionControls) {
  // U+202E and U+2067 must vanish from both the computer name and the process name.
  Snapshot s;
  s.computer = "poste\u2067";
  s.processes = {made_up(7, "facture\u202Efdp.exe", 5, 1 << 20)};
  const std::string text = report_text(s, std::vector<Alert>{alert(AlertKind::CpuHog, 7, s.processes[0].name)});
  for (const char* control : {"\u202E", "\u2067"}) EXPECT_EQ(text.find(control), std::string::npos) << control;
  EXPECT_NE(text.find("# Rapport Mardelion : poste\n"), std::string::npos);
  EXPECT_NE(text.find(": facturefdp.exe (PID 7) :"), std::string::npos);
  EXPECT_NE(text.find("- facturefdp.exe (PID 7) : 5,0 %"), std::string::npos);
}

// Process i uses i %, so the fifteen busiest are p20 down to p6 and p5 is left out.
TEST(DiagnosticReport, OnlyTheFifteenBusiest) {
  Snapshot s;
  for (uint32_t i = 1; i <= 20; ++i) s.processes.push_back(made_up(i, fmt::format("p{}", i), static_cast<float>(i), i));
  const std::string text = report_text(s, {});
  // Cuts the text from the CPU heading's name up to the memory heading, then takes away the three
  // lines that are not entries.
  const auto cpu_section = text.substr(text.find("Processeur\n"), text.find("## Principaux consommateurs : Mémoire") - text.find("Processeur\n"));
  // The heading's line, the blank line after it and the one before the next heading.
  EXPECT_EQ(std::count(cpu_section.begin(), cpu_section.end(), '\n') - 3, 15);
  EXPECT_NE(cpu_section.find("- p20 (PID 20)"), std::string::npos);
  EXPECT_EQ(cpu_section.find("- p5 (PID 5)"), std::string::npos);
}

}  // namespace
}  // namespace mardelion::testing
