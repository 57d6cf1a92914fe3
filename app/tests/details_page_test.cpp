// The Détails page in a headless frame: flat list and tree, selection, Delete through the
// dialog on a real child, the go-to-PID request and the export button.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "pages/details/details_page.hpp"
#include "pages/details/process_csv.hpp"
#include "pages/go_to_pid.hpp"
#include "platform/file_reader.hpp"
#include "processes_page_fixture.hpp"
#include "theme/palette.hpp"

namespace mardelion::testing {
namespace {

constexpr ImU32 kSelectedFill = theme::Rgb{23, 42, 51}.u32();

ProcessInfo aged(uint32_t pid, std::string name, uint32_t parent, uint64_t age, float cpu = 0) {
  ProcessInfo p = made_up(pid, std::move(name), cpu);
  p.parent_pid = parent;
  p.age_secs = age;
  return p;
}

struct DetailsScene : PageFixture {
  DetailsPageState page;
  explicit DetailsScene(std::vector<ProcessInfo> list, ImVec2 display = ImVec2(1360, 860)) : PageFixture(display) {
    state.snapshot = snapshot_of(std::move(list));
  }
  void draw() {
    details_page(page, state);
    host_dialogs(state);
  }
  void frames(int n) {
    harness.frames(n, [&] { draw(); });
  }
  void click(ImVec2 at, int button = 0) {
    harness.click(at, [&] { draw(); }, button);
  }
  // Left edge of the drawn name (names start their row's text run).
  float name_x(std::string_view name) const {
    const DrawnText* t = harness.find_text(name);
    EXPECT_NE(t, nullptr) << name;
    return t ? t->min.x : -1;
  }
  // Whether the selection highlight covers the line of this name.
  bool highlighted(std::string_view name) const {
    const auto box = harness.solid_bounds(kSelectedFill);
    const ImVec2 at = where(name);
    return box && box->min.y <= at.y && at.y <= box->max.y;
  }
};

TEST(DetailsPage, FlatByPidFirstThenTheTreeIndentsAndFlattensAgain) {
  DetailsScene s({aged(80, "orphelin", 999, 10), aged(60, "fils", 1, 100, 7), aged(70, "petit", 60, 50),
                  aged(1, "racine", 0, 900), aged(0, "idle", 0, 1000)});
  s.frames(2);
  const char* order[] = {"idle", "racine", "fils", "petit", "orphelin"};  // PID 0 is listed
  for (int i = 0; i + 1 < 5; ++i) EXPECT_LT(s.where(order[i]).y, s.where(order[i + 1]).y) << order[i];
  const float left = s.name_x("idle");
  for (const char* name : order) EXPECT_NEAR(s.name_x(name), left, 1) << name;

  s.click(s.where("Arbre"));
  s.frames(1);
  EXPECT_TRUE(s.page.tree);
  // Glyphs start a little apart from their pen position: one point of slack.
  EXPECT_NEAR(s.name_x("racine") - left, 14, 1);
  EXPECT_NEAR(s.name_x("fils") - left, 28, 1);
  EXPECT_NEAR(s.name_x("petit") - left, 42, 1);
  EXPECT_NEAR(s.name_x("orphelin"), left, 1);  // its parent is gone: a root
  for (int i = 0; i + 1 < 5; ++i) EXPECT_LT(s.where(order[i]).y, s.where(order[i + 1]).y) << order[i];

  s.click(s.where("Arbre"));
  s.frames(1);
  for (const char* name : order) EXPECT_NEAR(s.name_x(name), left, 1) << name;

  // Headers: a numeric column first sorts descending, a text column ascending.
  s.click(s.where("CPU"));
  EXPECT_EQ(s.page.sort, (ui::SortState{4, true}));
  s.frames(1);
  EXPECT_LT(s.where("fils").y, s.where("idle").y);
  s.click(s.where("NOM"));
  EXPECT_EQ(s.page.sort, (ui::SortState{0, false}));
}

// Another user's process whose fd folder and private memory the system refused: "—" in
// HANDLES and MÉMOIRE, and at the bottom of either column, sorted either way.
TEST(DetailsPage, UnknownFiguresReadAsADashAndGoLast) {
  ProcessInfo closed = aged(40, "ferme", 1, 10), open = aged(60, "ouvert", 1, 10);
  closed.handles.reset();
  closed.private_working_set.reset();
  open.handles = 0;
  open.private_working_set = 0;
  DetailsScene s({closed, open});
  // Every text run drawn on the line of this name, the blanks between them dropped.
  const auto line_of = [&](std::string_view name) {
    const DrawnText* first = s.harness.find_text(std::string(name) + " ");
    std::string line;
    if (first)
      for (const auto& t : s.harness.texts())
        if (t.min.y == first->min.y) line += t.text;
    std::erase(line, ' ');
    return std::pair{first ? first->min.y : -1.0f, line};
  };
  for (const ui::SortState sort : {ui::SortState{8, true}, ui::SortState{8, false}, ui::SortState{5, true},
                                   ui::SortState{5, false}}) {
    s.page.sort = sort;
    s.frames(2);
    const auto [closed_y, closed_line] = line_of("ferme");
    const auto [open_y, open_line] = line_of("ouvert");
    EXPECT_EQ(closed_line, "ferme40Encours0,0—0—0s");
    EXPECT_EQ(open_line, "ouvert60Encours0,00Ko000s");
    EXPECT_LT(open_y, closed_y) << "column " << sort.column << (sort.descending ? " descending" : " ascending");
  }
}

TEST(DetailsPage, SelectionFollowsItsProcessThroughResortsAndSamples) {
  DetailsScene s({made_up(50, "alpha", 5), made_up(60, "beta", 9), made_up(70, "gamma", 1)});
  s.frames(2);
  s.click(s.where("beta"));
  EXPECT_EQ(s.page.selected, 60u);
  s.frames(1);
  EXPECT_TRUE(s.highlighted("beta"));
  const float before = s.where("beta").y;

  s.click(s.where("CPU"));  // beta, the busiest, moves to the top
  s.frames(1);
  EXPECT_LT(s.where("beta").y, before);
  EXPECT_TRUE(s.highlighted("beta"));
  EXPECT_FALSE(s.highlighted("alpha"));

  // A new sample lists the processes in another order, with a newcomer.
  s.state.snapshot = snapshot_of({made_up(90, "delta", 50), made_up(70, "gamma", 1), made_up(60, "beta", 2),
                                  made_up(50, "alpha", 5)});
  s.frames(2);
  EXPECT_TRUE(s.highlighted("beta"));
  EXPECT_FALSE(s.highlighted("delta"));

  // Once it has ended the selection stays, but nothing is highlighted or can be ended.
  s.state.snapshot = snapshot_of({made_up(50, "alpha", 5)});
  s.frames(2);
  EXPECT_FALSE(s.harness.solid_bounds(kSelectedFill));
  s.click(s.where("Terminer la tâche"));
  s.harness.press_key(host::Key::Delete);
  s.frames(1);
  EXPECT_FALSE(s.state.pending);
  EXPECT_EQ(s.page.selected, 60u);
}

TEST(DetailsPage, DeleteAndTheEndButtonFollowTheKeyboardAndWaitingRules) {
  DetailsScene s({made_up(50, "alpha"), made_up(60, "beta")});
  s.page.selected = 50;
  s.frames(2);
  s.click(s.where("Filtrer par nom ou PID"));  // typing in the filter field
  s.harness.press_key(host::Key::Delete);
  s.frames(1);
  EXPECT_FALSE(s.state.pending);
  s.harness.press_key(host::Key::Escape);
  s.frames(2);

  s.state.pending = PendingConfirm{ConfirmKind::LogOff, 3, "session"};
  s.harness.press_key(host::Key::Delete);
  s.frames(1);
  EXPECT_EQ(s.state.pending->kind, ConfirmKind::LogOff);  // one confirmation waits at a time

  // "Terminer la tâche" replaces what waits (drawn without the dialog, which would cover it).
  auto page_only = [&] { details_page(s.page, s.state); };
  s.harness.frame(page_only);
  s.harness.click(s.where("Terminer la tâche"), page_only);
  ASSERT_TRUE(s.state.pending);
  EXPECT_EQ(s.state.pending->kind, ConfirmKind::EndTask);
  EXPECT_EQ(s.state.pending->target, 50u);
  EXPECT_EQ(s.state.pending->name, "alpha");
}

TEST(DetailsPage, DeleteThenTheDialogEndsASpawnedChild) {
  OwnedProcess child = spawn_shell("exec sleep 60");
  ASSERT_TRUE(eventually([&] { return stat_fields(child.pid()).size() > 20 && process_state(child.pid()) == 'S'; }));
  uint64_t uptime = 0;
  ProcessInfo record = live_record(child.pid(), "sleep", uptime);
  DetailsScene s({made_up(1, "init")});
  s.state.snapshot = snapshot_of({made_up(1, "init"), record}, uptime);
  s.frames(2);
  s.click(s.where("sleep"));
  ASSERT_EQ(s.page.selected, record.pid);
  s.harness.press_key(host::Key::Delete);
  s.frames(2);
  ASSERT_TRUE(s.state.pending);
  const DrawnText* heading = s.harness.find_text("Terminer sleep ?");
  ASSERT_NE(heading, nullptr);
  ImVec2 button(-1, -1);
  for (const auto& t : s.harness.texts())
    if (t.text == "Terminer" && t.min.y > heading->max.y) button = ImVec2((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2);
  ASSERT_GT(button.x, 0);
  s.click(button);
  EXPECT_FALSE(s.state.pending);
  EXPECT_TRUE(eventually([&] { return has_ended(child.pid()); }));
  EXPECT_EQ(s.take_results(), (std::vector<ActionResult>{{true, "sleep terminé"}}));
}

TEST(DetailsPage, GoToPidSelectsFiltersAndScrollsToTheRowOnce) {
  // 300 processes whose names hold the asked PID, all before it in PID order.
  std::vector<ProcessInfo> list;
  for (uint32_t i = 0; i < 300; ++i) list.push_back(made_up(1000 + i, fmt::format("tache-4242-{}", i)));
  list.push_back(made_up(4242, "cible"));
  list.push_back(made_up(5000, "autre"));
  DetailsScene s(list);
  s.page.filter = "ancien";
  s.frames(2);
  EXPECT_EQ(s.harness.find_text("cible"), nullptr);

  request_go_to_pid(s.harness.ui(), list[300]);
  s.frames(1);
  EXPECT_EQ(s.page.filter, "4242");
  EXPECT_EQ(s.page.selected, 4242u);
  EXPECT_EQ(s.harness.find_text("autre"), nullptr);
  const DrawnText* row = s.harness.find_text("cible");
  ASSERT_NE(row, nullptr);
  EXPECT_LT(row->max.y, 860);
  EXPECT_TRUE(s.highlighted("cible"));
  s.frames(2);
  ASSERT_NE(s.harness.find_text("cible"), nullptr);  // and it stays in view

  s.page.filter.clear();  // the request was taken once
  s.frames(2);
  EXPECT_EQ(s.page.filter, "");
  EXPECT_FALSE(s.harness.ui().get_temp(kGoToPidKey));
}

TEST(DetailsPage, ExportWritesTheFilteredListInSnapshotOrderWhateverTheView) {
  FixtureTree tmp;
  EnvOverride cache("XDG_CACHE_HOME", tmp.root().string());
  EnvOverride path("PATH", tmp.mkdir("vide").string());  // no file manager to start
  std::vector<ProcessInfo> list = {aged(9, "zoe", 0, 5), aged(3, "anne", 9, 1), aged(5, "bruno", 0, 9),
                                   aged(7, "alain", 3, 0)};
  DetailsScene s(list);
  s.page.filter = "n";
  s.page.sort = ui::SortState{0, false};
  s.page.tree = true;
  s.frames(2);
  s.click(s.where("Exporter CSV"));
  const auto file = tmp.root() / "mardelion/tmp" / "mardelion-processus-1.csv";
  const std::vector<const ProcessInfo*> kept = {&s.state.snapshot->processes[1], &s.state.snapshot->processes[2],
                                                &s.state.snapshot->processes[3]};
  EXPECT_EQ(platform::read_file(file), processes_csv(kept));
  // The file is there and is named; only the folder could not be shown, which is told after.
  const auto posted = s.take_results();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(posted[0].success);
  EXPECT_EQ(posted[0].done, "Export : " + file.string());
  const std::string shown = Toast{posted[0], {}}.text();
  EXPECT_TRUE(shown.starts_with("Export : " + file.string() + "\nÉchec : ")) << shown;
}

}  // namespace
}  // namespace mardelion::testing
