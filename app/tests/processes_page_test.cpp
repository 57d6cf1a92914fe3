#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "pages/processes/process_context_menu.hpp"
#include "pages/processes/process_inspector.hpp"
#include "pages/processes/process_table.hpp"
#include "pages/processes/processes_page.hpp"
#include "processes_page_fixture.hpp"
#include "support/worst_case.hpp"
#include "theme/palette.hpp"

namespace mardelion::testing {
namespace {

HistorySample point(float cpu, float network) {
  HistorySample s;
  s.cpu = cpu;
  s.network = network;
  return s;
}

TEST(ResourceTiles, TextsAndScalesFromTheSnapshotAndTheLastMinute) {
  Snapshot s;
  s.cpu.total = 42.4f;
  s.cpu.mhz = 3456;
  s.cpu.cores.assign(8, 0);
  s.memory.total = 16ull << 30;
  s.memory.available = 12ull << 30;
  s.disks = {{"Disque 0", 12, 1 << 20, 1 << 20, 0, 0}, {"Disque 1", std::nanf(""), 0, 0, 0, 0}, {"Disque 2", 30, 0, 0, 0, 0}};
  s.nets = {{"eth0", "", 125'000, 250'000, 0}};
  HistoryModel h;
  for (int i = 0; i < 70; ++i) h.per_second.push_back(point(static_cast<float>(i), 10'000));

  auto tiles = resource_tile_data(s, h);
  EXPECT_EQ(tiles[0].value, "42 %");
  EXPECT_EQ(tiles[0].note, "3,46 GHz · 8 threads");
  ASSERT_EQ(tiles[0].values.size(), 60u);  // the last minute, oldest first
  EXPECT_EQ(tiles[0].values.front(), 10);
  EXPECT_EQ(tiles[0].values.back(), 69);
  EXPECT_EQ(tiles[1].value, "25 %");
  EXPECT_EQ(tiles[1].note, "4,0 Go / 16,0 Go");
  EXPECT_EQ(tiles[2].value, "30 %");  // a NaN disk is passed over
  EXPECT_EQ(tiles[2].note, "2,0 Mo/s");
  EXPECT_EQ(tiles[3].value, "1,0 Mb/s");
  EXPECT_EQ(tiles[3].note, "envoi 2,0 Mb/s");
  EXPECT_EQ(tiles[3].scale, 125'000);  // a quiet network keeps the 1 Mb/s top edge
  EXPECT_EQ(tiles[4].value, "—");
  EXPECT_EQ(tiles[4].note, "aucune carte détectée");

  h.per_second.push_back(point(0, 400'000));
  s.gpus.resize(2);
  s.gpus[0].usage = 12;
  s.gpus[1].usage = 55;
  tiles = resource_tile_data(s, h);
  EXPECT_EQ(tiles[3].scale, 400'000);
  EXPECT_EQ(tiles[4].value, "55 %");
  EXPECT_EQ(tiles[4].note, "");  // adapters without temperature
  s.gpus[1].temperature = 61.4f;
  EXPECT_EQ(resource_tile_data(s, h)[4].note, "61 °C");

  Snapshot empty;
  EXPECT_EQ(resource_tile_data(empty, HistoryModel{})[1].value, "0 %");
}

TEST(AnomalyBanner, LabelAndSummaries) {
  EXPECT_EQ(anomaly_banner_label(1), "1 comportement inhabituel");
  EXPECT_EQ(anomaly_banner_label(5), "5 comportements inhabituels");

  PageFixture f;
  f.state.snapshot = snapshot_of({made_up(7, "outil")});
  for (uint32_t i = 0; i < 5; ++i) {
    Alert a;
    a.name = "app" + std::to_string(i);
    a.pid = 100 + i;
    a.kind = i == 0 ? AlertKind::MemoryLeak : AlertKind::CpuHog;
    f.state.alerts.push_back(a);
  }
  EXPECT_EQ(alert_summaries(f.state.alerts)[0], "app0 : Fuite mémoire probable");
  ProcessesPageState page;
  ProcessCpuHistory history;
  f.harness.frames(2, [&] { processes_page(page, f.state, history); });
  ASSERT_NE(f.harness.find_text("5 comportements inhabituels"), nullptr);
  const DrawnText* summary = f.harness.find_text("app0 : Fuite mémoire probable");
  ASSERT_NE(summary, nullptr);
  EXPECT_NE(summary->text.find("app2 : Processeur monopolisé"), std::string::npos);
  EXPECT_EQ(summary->text.find("app3"), std::string::npos);  // three at most

  f.harness.click(f.where("Analyser"), [&] { processes_page(page, f.state, history); });
  EXPECT_EQ(f.state.page, Page::Diagnostic);
}

// A click aimed at one row must not land on another because the banner came or went. Seen: the
// banner, floating over the table while the pointer rested there, covered the header and half
// of the busiest row, and a click at its lower edge selected that row. It now waits for the
// pointer to leave (the Diagnostic tab already counts the findings).
TEST(AnomalyBanner, WaitsWhileThePointerRestsOnTheTableThenTakesItsPlace) {
  PageFixture f;
  f.state.snapshot = snapshot_of({made_up(7, "outil", 5), made_up(8, "second", 1)});
  Alert alert;
  alert.name = "outil";
  alert.pid = 7;
  alert.kind = AlertKind::CpuHog;
  ProcessesPageState page;
  ProcessCpuHistory history;
  const auto draw = [&] { processes_page(page, f.state, history); };
  const ImVec2 away(600, 5);  // the toolbar, above the banner

  f.harness.move_mouse(away);
  f.harness.frames(2, draw);
  const float plain = f.line("outil").y;
  const DrawnText* header = f.harness.find_text("NOM");
  ASSERT_NE(header, nullptr);
  const float header_y = header->min.y;

  f.harness.move_mouse(f.line("outil"));
  f.state.alerts = {alert};
  f.harness.frames(2, draw);
  EXPECT_EQ(f.line("outil").y, plain) << "the banner pushed the rows under the pointer";
  EXPECT_EQ(f.harness.find_text("1 comportement inhabituel"), nullptr) << "the banner covers the table";
  ASSERT_NE(f.harness.find_text("NOM"), nullptr);
  EXPECT_EQ(f.harness.find_text("NOM")->min.y, header_y);
  // The busiest row's upper half is the row's own.
  f.harness.click(ImVec2(f.line("outil").x, plain - 8), draw);
  EXPECT_EQ(page.selected, 7u);

  f.harness.move_mouse(away);
  f.harness.frames(2, draw);
  ASSERT_NE(f.harness.find_text("1 comportement inhabituel"), nullptr);
  const float with_banner = f.line("second").y;
  EXPECT_GT(f.line("outil").y, plain);
  const DrawnText* label = f.harness.find_text("1 comportement inhabituel");
  EXPECT_LT(label->max.y, f.harness.find_text("NOM")->min.y) << "the banner covers the header";
  f.harness.click(f.where("Analyser"), draw);
  EXPECT_EQ(f.state.page, Page::Diagnostic);
  f.state.page = Page::Processes;

  f.harness.move_mouse(f.line("second"));
  f.state.alerts.clear();
  f.harness.frames(2, draw);
  EXPECT_EQ(f.line("second").y, with_banner) << "the rows moved up under the pointer";
  EXPECT_EQ(f.harness.find_text("1 comportement inhabituel"), nullptr);

  f.harness.move_mouse(away);
  f.harness.frames(2, draw);
  EXPECT_LT(f.line("second").y, with_banner);
}

TEST(ProcessTableRows, NamesFiguresAndBadges) {
  ProcessInfo a = made_up(30, "worker.exe", 0.04f, 3 << 20);
  a.description = "Travailleur";
  ProcessInfo b = made_up(31, "worker.exe", 80, 1 << 20);
  b.gpu = 90;
  ProcessInfo c = made_up(32, "worker.exe", 0, 1 << 20);
  c.gpu = 20;
  const ProcessInfo* members[] = {&a, &b, &c};
  const ProcessRow group = sum_process_group(members);
  EXPECT_EQ(process_row_name(group), "Travailleur  ×3");
  const RowCells g = row_cells(group, 8.0f * (1 << 30));
  EXPECT_EQ(g.pid, "");
  EXPECT_EQ(g.gpu, "100,0 %");  // summed above 100, shown at 100
  EXPECT_EQ(g.cpu_meter, 1.0f);

  ProcessRow member = process_row_from(a);
  member.is_child = true;
  EXPECT_EQ(process_row_name(member), "worker.exe");
  const RowCells m = row_cells(member, 8.0f * (1 << 30));
  EXPECT_EQ(m.cpu, "0,0 %");
  EXPECT_TRUE(m.cpu_muted);
  EXPECT_LT(m.cpu_meter, 0.005f);  // below the threshold: no meter
  EXPECT_EQ(m.connections, "0");
  EXPECT_TRUE(m.connections_muted);
  EXPECT_EQ(m.pid, "30");
  EXPECT_EQ(process_row_name(process_row_from(a)), "Travailleur");

  Alert stuck, hog;
  stuck.pid = hog.pid = 30;
  stuck.kind = AlertKind::StuckThread;
  hog.kind = AlertKind::CpuHog;
  const std::vector<Alert> alerts{stuck, hog};
  EXPECT_EQ(process_badge(a, alerts), "Thread coincé ?");
  a.suspended = true;
  EXPECT_EQ(process_badge(a, alerts), "Suspendu");
  a.zombie = true;
  EXPECT_EQ(process_badge(a, alerts), "Zombie");
  EXPECT_EQ(process_badge(b, alerts), "");
}

// A parent and the child it forked hold the same connection: their group counts it once, each
// of their own lines counts it.
TEST(ProcessTableRows, GroupCountsASharedConnectionOnce) {
  ProcessInfo parent = made_up(40, "serveur", 0, 4 << 20), child = made_up(41, "serveur", 0, 1 << 20),
              other = made_up(42, "serveur", 0, 1 << 20);
  parent.connections = 3;  // sockets 7 and 8 shared with the child, 9 its own
  parent.shared_connections = {7, 8};
  child.connections = 2;
  child.shared_connections = {8, 7};
  other.connections = 1;  // socket 7 too: held by all three
  other.shared_connections = {7};
  const ProcessInfo* both[] = {&parent, &child};
  EXPECT_EQ(sum_process_group(both).connections, 3u);
  const ProcessInfo* all[] = {&parent, &child, &other};
  EXPECT_EQ(sum_process_group(all).connections, 3u);
  const ProcessInfo* alone[] = {&child};
  EXPECT_EQ(sum_process_group(alone).connections, 2u);
  EXPECT_EQ(process_row_from(parent).connections, 3u);
}

// Three processes of one program and two others, on a wide page.
struct TableScene : PageFixture {
  ProcessesPageState page;
  ProcessCpuHistory history;
  TableScene() {
    std::vector<ProcessInfo> list = {made_up(0, "idle"), made_up(50, "alpha", 5, 10 << 20), made_up(60, "beta", 9, 5 << 20)};
    for (uint32_t pid : {70u, 71u, 72u}) list.push_back(made_up(pid, "gamma", 1, (pid - 69) << 20));
    state.snapshot = snapshot_of(list);
  }
  void draw() { processes_page(page, state, history); }
  void frames(int n) {
    harness.frames(n, [&] { draw(); });
  }
  void click(ImVec2 at, int button = 0) {
    harness.click(at, [&] { draw(); }, button);
  }
};

// Another user's process, whose I/O, graphics share and connections the system refused: its
// line reads "—" in those cells, and sorting by E/S puts it below the idle processes in both
// directions.
TEST(ProcessesPage, UnknownFiguresReadAsADash) {
  TableScene t;
  ProcessInfo closed = made_up(80, "ferme", 2, 1 << 20);
  closed.io_rate.reset();
  closed.gpu.reset();
  closed.connections.reset();
  auto list = t.state.snapshot->processes;
  list.push_back(closed);
  t.state.snapshot = snapshot_of(list);
  t.page.sort = SortState{4, true};
  t.frames(2);
  const DrawnText* line = t.harness.find_text("ferme ");
  const DrawnText* idle = t.harness.find_text("gamma  ×3");
  ASSERT_TRUE(line && idle);
  EXPECT_GT(line->min.y, idle->min.y);
  std::string muted;  // E/S, GPU, CONNEXIONS and PID: one run of the muted colour
  for (const auto& text : t.harness.texts())
    if (text.min.y == line->min.y && text.min.x > line->max.x) muted += text.text;
  std::erase(muted, ' ');
  EXPECT_EQ(muted, "———80");

  t.page.sort = SortState{4, false};
  t.frames(2);
  line = t.harness.find_text("ferme ");
  idle = t.harness.find_text("gamma  ×3");
  ASSERT_TRUE(line && idle);
  EXPECT_GT(line->min.y, idle->min.y) << "unknown last when ascending too";
}

// A port search that finds nothing while other users' ports were closed says so under the
// empty table, in the port tool's words.
TEST(ProcessesPage, EmptyPortSearchSaysProcessesWereSkipped) {
  constexpr const char* skipped = "Aucun des processus examinés n'écoute sur ce port.";
  TableScene t;
  t.page.filter = "port:8080";
  t.frames(2);
  EXPECT_EQ(t.harness.find_text(skipped), nullptr) << "every process examined: an empty table";

  ProcessInfo closed = made_up(80, "ferme", 2, 1 << 20);
  closed.listening_ports.reset();
  auto list = t.state.snapshot->processes;
  list.push_back(closed);
  t.state.snapshot = snapshot_of(list);
  t.frames(2);
  EXPECT_NE(t.harness.find_text(skipped), nullptr);

  t.page.filter = "port:8080 alpha";  // the skipped process could not have matched
  t.frames(2);
  EXPECT_EQ(t.harness.find_text(skipped), nullptr);
}

TEST(ProcessesPage, GroupRowsOpenSelectAndCount) {
  TableScene t;
  t.frames(2);
  ASSERT_NE(t.harness.find_text("gamma  ×3"), nullptr);
  for (const auto& text : t.harness.texts()) EXPECT_FALSE(text.text.starts_with("gamma ") && !text.text.starts_with("gamma  ×")) << text.text;
  const auto status = t.harness.find_text("6 processus · en direct");  // PID 0 counts
  ASSERT_NE(status, nullptr);

  // Selecting the group selects its representative; the group line is not highlighted.
  t.click(t.line("gamma  ×3"));
  EXPECT_EQ(t.page.selected, 72u);
  EXPECT_FALSE(t.harness.solid_bounds(theme::Rgb{23, 42, 51}.u32()));

  // The arrow opens it: members follow with their own PIDs.
  const DrawnText* name = t.harness.find_text("gamma  ×3");
  t.click(ImVec2(name->min.x - 14, (name->min.y + name->max.y) / 2));
  EXPECT_TRUE(t.page.expanded.contains(expansion_key("gamma", "/usr/bin/gamma")));
  t.frames(1);
  int member_lines = 0;
  for (const auto& text : t.harness.texts()) member_lines += text.text.starts_with("gamma ") && !text.text.starts_with("gamma  ×");
  EXPECT_EQ(member_lines, 3);

  t.harness.hold_modifiers(host::kCtrl);
  t.frames(1);
  EXPECT_NE(t.harness.find_text("6 processus · liste figée"), nullptr);
}

TEST(ProcessesPage, ApplicationsChipSaysWhenNoWindowListExists) {
  constexpr const char* note = "Aucun affichage graphique : la liste des applications n'est pas disponible.";
  constexpr const char* no_list =
      "L'affichage ne publie aucune liste de fenêtres : la liste des applications n'est pas disponible.";
  TableScene t;
  t.frames(1);
  t.click(t.where("Applications"));
  ASSERT_TRUE(t.page.apps_only);
  t.frames(1);
  EXPECT_NE(t.harness.find_text(note), nullptr) << "no display: the empty table says why";
  EXPECT_EQ(t.harness.find_text(no_list), nullptr);

  auto unlisted = std::make_shared<Snapshot>(*t.state.snapshot);
  unlisted->display_found = true;  // a display whose window manager publishes no list
  t.state.snapshot = unlisted;
  t.frames(2);
  EXPECT_NE(t.harness.find_text(no_list), nullptr);
  EXPECT_EQ(t.harness.find_text(note), nullptr) << "a display exists: only its list is missing";

  auto listed = std::make_shared<Snapshot>(*t.state.snapshot);
  listed->windows_listed = true;
  listed->processes[2].has_window = true;  // beta
  t.state.snapshot = listed;
  t.frames(2);
  EXPECT_EQ(t.harness.find_text(note), nullptr);
  EXPECT_EQ(t.harness.find_text(no_list), nullptr);
  EXPECT_NE(t.harness.find_text("beta"), nullptr);
  EXPECT_EQ(t.harness.find_text("alpha"), nullptr);
}

TEST(ProcessesPage, AnOpenRowMenuStaysOnItsProcessAfterAResort) {
  TableScene t;
  t.frames(2);
  t.click(t.line("beta"), 1);
  t.frames(1);
  ASSERT_NE(t.harness.find_text("beta · PID 60"), nullptr);
  const float beta_y = t.line("beta").y;
  ASSERT_GT(beta_y, 0);

  // Sorted by name ascending, beta moves from first to second.
  t.page.sort = SortState{0, false};
  t.frames(2);
  EXPECT_GT(t.line("beta").y, beta_y);
  EXPECT_NE(t.harness.find_text("beta · PID 60"), nullptr);
  EXPECT_EQ(t.harness.find_text("alpha · PID 50"), nullptr);
}

TEST(ProcessesPage, DeleteAsksOnlyWhenNothingHasTheKeyboardOrWaits) {
  TableScene t;
  t.page.selected = 50;
  t.frames(2);
  // Typing in the filter field.
  t.click(t.where("Nom, PID, éditeur…"));
  t.harness.press_key(host::Key::Delete);
  t.frames(1);
  EXPECT_FALSE(t.state.pending);
  t.harness.press_key(host::Key::Escape);  // leaves the field
  t.frames(2);

  const PendingConfirm waiting{ConfirmKind::EndTask, 60, "beta"};
  t.state.pending = waiting;
  t.harness.press_key(host::Key::Delete);
  t.frames(1);
  EXPECT_EQ(t.state.pending->target, 60u);

  t.state.pending.reset();
  t.page.selected = 99;  // a process that is no longer listed
  t.harness.press_key(host::Key::Delete);
  t.frames(1);
  EXPECT_FALSE(t.state.pending);
}

TEST(ProcessesPage, NarrowPageHidesTheInspectorButDeleteStillAsks) {
  PageFixture f(ImVec2(880, 700));
  f.state.snapshot = snapshot_of({made_up(50, "alpha", 5, 10 << 20)});
  ProcessesPageState page;
  page.selected = 50;
  ProcessCpuHistory history;
  f.harness.frames(2, [&] { processes_page(page, f.state, history); });
  EXPECT_EQ(f.harness.find_text("Terminer l'arbre"), nullptr);
  f.harness.press_key(host::Key::Delete);
  f.harness.frame([&] { processes_page(page, f.state, history); });
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->name, "alpha");
}

TEST(ProcessesPage, ToolbarButtonsAndTiles) {
  TableScene t;
  t.frames(2);
  t.click(t.where("Figer"));
  EXPECT_TRUE(t.page.frozen);
  ASSERT_NE(t.harness.find_text("liste figée"), nullptr);
  t.frames(1);
  t.click(t.where("Reprendre"));
  EXPECT_FALSE(t.page.frozen);

  t.state.new_task = NewTaskDialog{"ancienne commande", true};
  t.click(t.where("Nouvelle tâche"));
  ASSERT_TRUE(t.state.new_task);
  EXPECT_EQ(t.state.new_task->command, "");
  EXPECT_FALSE(t.state.new_task->as_admin);

  const bool grouped = t.state.settings.group_processes;
  t.click(t.where("Grouper"));
  EXPECT_NE(t.state.settings.group_processes, grouped);

  t.click(t.where("Mémoire"));
  EXPECT_EQ(t.state.page, Page::Performance);
}

// A long value wraps inside the panel, and the next property follows its last line.
TEST(ProcessInspector, LongValuesWrapAtThePanelsWidth) {
  PageFixture f;
  ProcessInfo p = made_up(42, "serveur");
  p.path = "/opt/une-application-au-nom-vraiment-long/avec/des/dossiers/imbriqués/bin/serveur-principal";
  p.command_line = p.path + " --config=/etc/une-application-au-nom-vraiment-long/serveur.conf --verbeux";
  f.state.snapshot = snapshot_of({p});
  ProcessesPageState page;
  page.selected = 42;
  ProcessCpuHistory history;
  f.harness.frames(3, [&] { processes_page(page, f.state, history); });
  const DrawnText* header = f.harness.find_text("serveur");
  const DrawnText* path_label = f.harness.find_text("Chemin");
  const DrawnText* command_label = f.harness.find_text("Commande");
  ASSERT_NE(path_label, nullptr);
  ASSERT_NE(command_label, nullptr);
  ASSERT_NE(header, nullptr);
  std::string shown;
  float last_line = 0;
  for (const auto& t : f.harness.texts()) {
    if (t.min.y <= path_label->max.y || t.min.y >= command_label->min.y || t.min.x < path_label->min.x - 1) continue;
    EXPECT_LE(t.max.x, 1360.0f - 14) << t.text;  // inside the panel's inner margin
    shown += t.text;
    last_line = std::max(last_line, t.max.y);
  }
  EXPECT_EQ(shown, p.path);
  EXPECT_LT(command_label->min.y - last_line, 2 * ImGui::GetTextLineHeightWithSpacing()) << "blank lines below";
}

TEST(ProcessInspector, PropertiesLeaveOutWhatIsEmpty) {
  ProcessInfo p = made_up(42, "serveur");
  p.parent_pid = 1;
  p.cpu_time_ms = 1999;
  p.age_secs = 75;
  p.private_bytes = 3 << 20;
  p.path.clear();
  for (uint16_t port = 8000; port < 8015; ++port) p.listening_ports->push_back(port);
  auto props = inspector_properties(p);
  std::vector<std::string> labels;
  for (const auto& [label, value] : props) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"PID", "Parent", "Démarré", "Temps CPU", "Mémoire privée", "Threads", "Handles",
                                              "Connexions", "Ports ouverts"}));
  EXPECT_EQ(props[2].second, "il y a 1 min 15");
  EXPECT_EQ(props[3].second, "1 s");
  EXPECT_EQ(props[5].second, "0");
  EXPECT_EQ(props[8].second, "8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010, 8011");

  p.hot_thread = HotThread{4242, 97.6f};
  p.user = "alice";
  p.command_line = "serveur --port 8000";
  props = inspector_properties(p);
  EXPECT_EQ(props[2], (std::pair<std::string, std::string>{"Utilisateur", "alice"}));
  bool hot = false;
  for (const auto& property : props) hot |= property == std::pair<std::string, std::string>{"Thread actif", "4242 (98 % d'un cœur)"};
  EXPECT_TRUE(hot);
  EXPECT_EQ(props.back().second, "serveur --port 8000");

  // Figures the system refused read "—": unknown is not none.
  p.handles.reset();
  p.connections.reset();
  p.listening_ports.reset();
  for (const auto& [label, value] : inspector_properties(p)) {
    if (label == "Handles" || label == "Connexions" || label == "Ports ouverts") {
      EXPECT_EQ(value, "—") << label;
    }
  }

  EXPECT_EQ(inspector_subtitle(p), "");
  p.company = "Éditeur";
  EXPECT_EQ(inspector_subtitle(p), "Éditeur");
  p.description = "Serveur web";
  EXPECT_EQ(inspector_subtitle(p), "Serveur web · Éditeur");
}

TEST(ProcessInspector, CloseAndEndButtons) {
  TableScene t;
  t.page.selected = 60;
  t.frames(2);
  ASSERT_NE(t.harness.find_text("Terminer l'arbre"), nullptr);
  t.click(t.where("Terminer l'arbre"));
  ASSERT_TRUE(t.state.pending);
  EXPECT_EQ(t.state.pending->kind, ConfirmKind::EndTree);
  EXPECT_EQ(t.state.pending->name, "beta");
  t.click(t.where("×"));
  EXPECT_FALSE(t.page.selected);
  t.frames(1);
  EXPECT_EQ(t.harness.find_text("Terminer l'arbre"), nullptr);
}

TEST(ProcessInspector, SuspendThenResumeFromTheMenuActOnTheRealProcess) {
  OwnedProcess child = spawn_shell("exec sleep 60");
  ASSERT_TRUE(eventually([&] { return stat_fields(child.pid()).size() > 20; }));
  uint64_t uptime = 0;
  ProcessInfo record = live_record(child.pid(), "sleep", uptime);
  PageFixture f;
  f.state.snapshot = snapshot_of({record}, uptime);
  ProcessesPageState page;
  page.selected = record.pid;
  ProcessCpuHistory history;
  auto draw = [&] { processes_page(page, f.state, history); };
  f.harness.frames(2, draw);
  f.harness.click(f.where("Suspendre"), draw);
  EXPECT_TRUE(eventually([&] { return process_state(child.pid()) == 'T'; }));
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "État du processus modifié"}}));

  // The next sample sees it suspended: the line shows the badge, the menu offers "Reprendre".
  record.suspended = true;
  f.state.snapshot = snapshot_of({record}, uptime);
  f.harness.frames(2, draw);
  EXPECT_NE(f.harness.find_text("Suspendu"), nullptr);
  f.harness.click(f.line("sleep"), draw, 1);
  f.harness.frame(draw);
  // The menu is drawn last, above the inspector's own "Reprendre".
  const DrawnText* entry = nullptr;
  for (const auto& text : f.harness.texts())
    if (text.text == "Reprendre") entry = &text;
  ASSERT_NE(entry, nullptr);
  f.harness.click(ImVec2(entry->min.x + 4, (entry->min.y + entry->max.y) / 2), draw);
  EXPECT_TRUE(eventually([&] { return process_state(child.pid()) == 'S'; }));
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "sleep repris"}}));
}

TEST(ProcessMenu, PriorityChoiceReachesTheRealProcess) {
  OwnedProcess child = spawn_shell("exec sleep 60");
  ASSERT_TRUE(eventually([&] { return stat_fields(child.pid()).size() > 20; }));
  uint64_t uptime = 0;
  PageFixture f;
  // As one who may undo it, so an ordinary user running the tests is not asked first either
  // (OneWayPriority covers that question).
  f.state.nice_rights = [](const ProcessTarget&) { return NiceRights{.capable = true}; };
  f.state.snapshot = snapshot_of({live_record(child.pid(), "sleep", uptime)}, uptime);
  ProcessesPageState page;
  ProcessCpuHistory history;
  auto draw = [&] { processes_page(page, f.state, history); };
  f.harness.frames(2, draw);
  f.harness.click(f.line("sleep"), draw, 1);
  f.harness.frame(draw);
  ASSERT_NE(f.harness.find_text("sleep · PID"), nullptr);
  f.harness.move_mouse(f.where("Priorité"));
  f.harness.frames(3, draw);
  ASSERT_NE(f.harness.find_text("Inférieure à la normale"), nullptr);
  f.harness.click(f.where("Inférieure à la normale"), draw);

  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())), 10);
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "Priorité : Inférieure à la normale"}}));
  f.harness.frame(draw);
  EXPECT_EQ(f.harness.find_text("sleep · PID"), nullptr);  // the choice closed the menu
}

TEST(ProcessMenu, AffinityBoxesShowAndChangeTheRealMask) {
  OwnedProcess child = spawn_shell("exec sleep 60");
  ASSERT_TRUE(eventually([&] { return stat_fields(child.pid()).size() > 20; }));
  cpu_set_t online;
  ASSERT_EQ(::sched_getaffinity(child.pid(), sizeof online, &online), 0);
  const int count = CPU_COUNT(&online);
  if (count < 2 || !CPU_ISSET(1, &online)) GTEST_SKIP() << "needs processors 0 and 1";
  uint64_t uptime = 0;
  PageFixture f;
  f.state.snapshot = snapshot_of({live_record(child.pid(), "sleep", uptime)}, uptime);
  ProcessesPageState page;
  ProcessCpuHistory history;
  auto draw = [&] { processes_page(page, f.state, history); };
  f.harness.frames(2, draw);
  f.harness.click(f.line("sleep"), draw, 1);
  f.harness.frame(draw);
  f.harness.move_mouse(f.where("Affinité"));
  f.harness.frames(3, draw);
  int boxes = 0;
  for (const auto& text : f.harness.texts()) boxes += text.text.starts_with("Processeur logique ");
  // One box per processor of the machine, whichever of them the tests may run on (a CI runner
  // may give them only some).
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (processors <= 8) {
    EXPECT_EQ(boxes, processors);  // more would scroll
  }

  f.harness.click(f.where("Processeur logique 1"), draw);
  cpu_set_t now;
  ASSERT_EQ(::sched_getaffinity(child.pid(), sizeof now, &now), 0);
  EXPECT_FALSE(CPU_ISSET(1, &now));
  EXPECT_EQ(CPU_COUNT(&now), count - 1);
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "Affinité mise à jour"}}));
}

TEST(ProcessMenu, CopyEntriesUseTheClipboardAndFollowWhatTheRecordHas) {
  PageFixture f;
  ProcessInfo p = made_up(77, "editeur", 2);
  p.command_line.clear();
  f.state.snapshot = snapshot_of({p});
  ProcessesPageState page;
  ProcessCpuHistory history;
  auto draw = [&] { processes_page(page, f.state, history); };
  f.harness.frames(2, draw);
  auto open_menu = [&] {
    f.harness.click(f.line("editeur"), draw, 1);
    f.harness.frame(draw);
    ASSERT_NE(f.harness.find_text("editeur · PID 77"), nullptr);
  };
  open_menu();
  f.harness.ui().take_commands();
  f.harness.click(f.where("Copier la ligne de commande"), draw);  // greyed: nothing happens
  EXPECT_TRUE(f.harness.ui().take_commands().empty());
  f.harness.click(f.where("Copier le chemin"), draw);
  const auto commands = f.harness.ui().take_commands();
  ASSERT_EQ(commands.size(), 1u);
  const auto* copy = std::get_if<host::command::SetClipboard>(&commands[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text, "/usr/bin/editeur");
  EXPECT_TRUE(f.take_results().empty());  // copying posts nothing

  f.harness.frame(draw);
  open_menu();
  f.harness.click(f.where("Terminer la tâche"), draw);
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->kind, ConfirmKind::EndTask);
  EXPECT_EQ(f.state.pending->target, 77u);
  EXPECT_EQ(f.state.pending->name, "editeur");
}

// At the smallest window no text is cut at an edge: the filter's hint ends with "…" inside its
// field (it stopped inside a glyph: "…cpu>1 · mem>"), and a name too long for the row menu's
// header is cut with "…" before its PID, which stays in the window.
TEST(ProcessesPage, NarrowWindowCutsTextsWithAnEllipsis) {
  constexpr float kWidth = 268;  // the page area of a 360-point window, beside the tab column
  PageFixture f(ImVec2(kWidth, 800));
  const std::string name = "un-processus-au-nom-bien-trop-long-pour-le-menu-d-une-petite-fenetre";
  f.state.snapshot = snapshot_of({made_up(4242, name, 1)});
  ProcessesPageState page;
  ProcessCpuHistory history;
  const auto draw = [&] { processes_page(page, f.state, history); };
  f.harness.frames(2, draw);
  const DrawnText* hint = f.harness.find_text("Nom, PID");
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->text.ends_with("…")) << hint->text;
  EXPECT_FALSE(hint->cut) << hint->text;

  const DrawnText* row = nullptr;  // its name cut short in the narrow table
  for (const auto& t : f.harness.texts())
    if (t.text.starts_with("un-")) row = &t;
  ASSERT_NE(row, nullptr);
  f.harness.click(ImVec2(row->min.x + 4, (row->min.y + row->max.y) / 2), draw, 1);
  f.harness.frames(2, draw);
  const DrawnText* header = f.harness.find_text(" · PID 4242");
  ASSERT_NE(header, nullptr) << "the PID left the menu";
  EXPECT_TRUE(header->text.starts_with("un-processus")) << header->text;
  EXPECT_NE(header->text.find("… · PID 4242"), std::string::npos) << header->text;
  EXPECT_FALSE(header->cut) << header->text;
  EXPECT_LE(header->max.x, kWidth);
}

// The vertical scroll bars the last frame showed, as the spans of the window they run along.
std::vector<std::pair<float, float>> vertical_scroll_bars() {
  std::vector<std::pair<float, float>> bars;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !w->Hidden && w->ScrollbarY) {
      const ImRect bar = ImGui::GetWindowScrollbarRect(w, ImGuiAxis_Y);
      bars.emplace_back(bar.Min.y, bar.Max.y);
    }
  return bars;
}

// A sample of `count` processes "proc-100", "proc-101"…, the first the busiest.
Snapshot numbered_sample(uint64_t sequence, uint32_t count, float sample_ms = 0) {
  Snapshot s;
  s.sequence = sequence;
  s.memory.total = 8ull << 30;
  s.sample_ms = sample_ms;
  for (uint32_t i = 0; i < count; ++i)
    s.processes.push_back(made_up(100 + i, fmt::format("proc-{}", 100 + i), 200.0f - static_cast<float>(i)));
  return s;
}

// The first process line drawn below the header, from the top (the banner above may name one).
std::string first_line_shown(const ImGuiHarness& harness, float header_y) {
  const DrawnText* first = nullptr;
  for (const auto& t : harness.texts())
    if (t.text.starts_with("proc-") && t.min.y > header_y && (!first || t.min.y < first->min.y)) first = &t;
  return first ? first->text.substr(0, first->text.find(' ')) : "";
}

// At the smallest window the page stood three vertical scroll bars side by side (the page, a
// middle area, the table), its list two screens down under the stacked tiles, and a wheel turn
// over the table scrolled the middle area, the header half hidden. On a narrow page the list
// is in view at once with its header whole, no two scroll bars stand side by side, and the
// wheel over the rows scrolls the rows alone. The findings banner stays in view too (at 640 ×
// 480 it had gone below the tiles, out of view until the part above the table was scrolled).
TEST(ProcessesPageNarrow, OneScrollBarBesideTheTableAndTheWheelScrollsItsRows) {
  for (const ImVec2 display : {ImVec2(360, 380), ImVec2(640, 480)}) {
    SCOPED_TRACE(::testing::Message() << display.x << "x" << display.y);
    ImGuiHarness harness(display);
    RootParts root(harness.ui_ptr());
    publish_tick(*root.state.shared, numbered_sample(1, 200), 1.0, {made_up_finding(AlertKind::CpuHog, 100, "proc-100")});
    const auto draw = [&] { root.draw(harness.ui(), std::nullopt); };
    harness.move_mouse(ImVec2(-100, -100));
    for (int i = 0; i < 4; ++i) harness.bare_frame(draw);

    const DrawnText* header = harness.find_text("NOM");
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->cut);
    EXPECT_GE(header->min.y, 0);
    EXPECT_LE(header->max.y, display.y);
    const float header_y = header->min.y;
    EXPECT_EQ(first_line_shown(harness, header_y), "proc-100") << "the list is not in view";
    // The finding is seen without scrolling, as before the part above the table scrolled on its
    // own, wherever the rows keep their least height beside it: the banner stands whole above
    // the header. The smallest window keeps its rows and scrolls the banner with the tiles.
    if (display.x >= 640) {
      const DrawnText* banner = harness.find_text("1 comportement inhabituel");
      ASSERT_NE(banner, nullptr) << "the banner is out of view";
      EXPECT_GE(banner->min.y, 0);
      EXPECT_LT(banner->max.y, header_y);
      ASSERT_NE(harness.find_text("Analyser"), nullptr);
      EXPECT_LT(harness.find_text("Analyser")->max.y, header_y);
    }
    const auto bars = vertical_scroll_bars();
    for (std::size_t i = 0; i < bars.size(); ++i)
      for (std::size_t j = i + 1; j < bars.size(); ++j)
        EXPECT_FALSE(bars[i].first < bars[j].second && bars[j].first < bars[i].second)
            << "side by side: " << bars[i].first << "-" << bars[i].second << " and " << bars[j].first << "-"
            << bars[j].second;

    const DrawnText* row = harness.find_text("proc-101");
    ASSERT_NE(row, nullptr);
    harness.move_mouse(ImVec2(row->min.x + 4, (row->min.y + row->max.y) / 2));
    harness.bare_frame(draw);
    ImGui::GetIO().MouseWheel = -1;
    for (int i = 0; i < 3; ++i) harness.bare_frame(draw);
    header = harness.find_text("NOM");
    ASSERT_NE(header, nullptr) << "the header left the view";
    EXPECT_FALSE(header->cut);
    EXPECT_EQ(header->min.y, header_y) << "the header moved";
    EXPECT_NE(first_line_shown(harness, header_y), "proc-100") << "the rows did not scroll";
  }
}

// Seen at the smallest window: with the pointer resting on the rows, the header and the rows
// went up and down by a line of the status line, which wrapped to three lines with "collecte
// 80 ms" and to four with "collecte 120 ms". They hold still whatever its figures.
TEST(ProcessesPageNarrow, RowsHoldStillWhateverTheStatusLineFigures) {
  struct Figures {
    uint32_t processes;
    float sample_ms;
  };
  constexpr Figures kFigures[] = {{9, 8}, {120, 80}, {120, 120}, {1500, 1200}, {9, 120}};
  for (const ImVec2 display : {ImVec2(360, 380), ImVec2(400, 380), ImVec2(440, 380), ImVec2(480, 380)}) {
    SCOPED_TRACE(::testing::Message() << display.x << "x" << display.y);
    ImGuiHarness harness(display);
    RootParts root(harness.ui_ptr());
    const auto publish = [&](uint64_t sequence, Figures figures) {
      publish_tick(*root.state.shared, numbered_sample(sequence, figures.processes, figures.sample_ms), 1.0, {});
    };
    const auto draw = [&] { root.draw(harness.ui(), std::nullopt); };
    publish(1, kFigures[0]);
    harness.move_mouse(ImVec2(-100, -100));
    for (int i = 0; i < 3; ++i) harness.bare_frame(draw);
    const DrawnText* row = harness.find_text("proc-101");
    ASSERT_NE(row, nullptr);
    harness.move_mouse(ImVec2(row->min.x + 4, (row->min.y + row->max.y) / 2));
    harness.bare_frame(draw);
    ASSERT_NE(harness.find_text("NOM"), nullptr);
    const float header_y = harness.find_text("NOM")->min.y;
    const float row_y = harness.find_text("proc-101")->min.y;

    uint64_t sequence = 1;
    for (const Figures figures : kFigures) {
      SCOPED_TRACE(::testing::Message() << figures.processes << " processus, collecte " << figures.sample_ms << " ms");
      publish(++sequence, figures);
      for (int i = 0; i < 2; ++i) harness.bare_frame(draw);
      ASSERT_EQ(root.state.snapshot->sample_ms, figures.sample_ms) << "the sample was not taken";
      ASSERT_NE(harness.find_text("NOM"), nullptr);
      EXPECT_EQ(harness.find_text("NOM")->min.y, header_y) << "the header moved";
      ASSERT_NE(harness.find_text("proc-101"), nullptr);
      EXPECT_EQ(harness.find_text("proc-101")->min.y, row_y) << "the row under the pointer moved";
    }
  }
}

// Before the part above the table has been drawn once, the page takes its height from a toolbar
// line and the lines of tiles: on a page wide enough for the toolbar on one line, the first
// frame already shows the table where the following ones do, the tiles on one line or on two
// (945 wide: three and two, the toolbar still on one line).
TEST(ProcessesPage, TheFirstFrameHasTheLastingLayout) {
  for (const ImVec2 display : {ImVec2(1600, 1000), ImVec2(1360, 860), ImVec2(1024, 700), ImVec2(945, 860)}) {
    SCOPED_TRACE(::testing::Message() << display.x << "x" << display.y);
    ImGuiHarness harness(display);
    RootParts root(harness.ui_ptr());
    publish_tick(*root.state.shared, numbered_sample(1, 2), 1.0, {});
    const auto draw = [&] { root.draw(harness.ui(), std::nullopt); };
    harness.move_mouse(ImVec2(-100, -100));
    std::vector<float> header_y;
    for (int i = 0; i < 3; ++i) {
      harness.bare_frame(draw);
      const DrawnText* header = harness.find_text("NOM");
      ASSERT_NE(header, nullptr) << "frame " << i;
      header_y.push_back(header->min.y);
    }
    EXPECT_EQ(header_y.front(), header_y.back()) << "the first frame placed the table elsewhere";
    if (display.x == 945) {  // the case is the one meant: two lines of tiles, one of toolbar
      const auto y = [&](const char* text) {
        const DrawnText* t = harness.find_text(text);
        return t ? t->min.y : -1.0f;
      };
      EXPECT_EQ(y("Disque"), y("Processeur"));
      EXPECT_GT(y("Réseau"), y("Processeur"));
      EXPECT_EQ(y("Graphique"), y("Réseau"));
      const DrawnText* grouper = harness.find_text("Grouper");
      const DrawnText* new_task = harness.find_text("Nouvelle tâche");
      ASSERT_TRUE(grouper && new_task);
      EXPECT_LT(new_task->min.y, grouper->max.y) << "the toolbar took a second line";
    }
  }
}

TEST(ProcessesPage, CtrlFPutsTypingIntoTheFilter) {
  TableScene t;
  t.frames(2);
  t.harness.press_key(host::Key::F, host::kCtrl);
  t.frames(2);
  for (const char c : std::string("gam")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
  t.frames(2);
  EXPECT_EQ(t.page.filter, "gam");
  t.page.selected = 70;
  t.harness.press_key(host::Key::Delete);  // edits the field, ends nothing
  t.frames(1);
  EXPECT_FALSE(t.state.pending);
}

TEST(SearchQuery, KeepsOnlyWhatAnAddressTakesAsIs) {
  EXPECT_EQ(search_query_text("Mon Appli (x86).exe"), "MonApplix86.exe");
  EXPECT_EQ(search_query_text("éèà"), "");
  EXPECT_EQ(search_query_text("a&b=c#d/e?f_g-h"), "abcdef_g-h");
  EXPECT_TRUE(web_search_address("éèà").ends_with("/search?q="));
  EXPECT_TRUE(web_search_address("x").starts_with("https://"));
}

}  // namespace
}  // namespace mardelion::testing
