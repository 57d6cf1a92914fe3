// The drawing root, headless: taking new samples or holding the list, the layout, the
// confirmation and new-task dialogs with their closing rules, the Toast and the LAN error line.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <utility>

#include "app/draw_root.hpp"
#include "pages/processes/process_context_menu.hpp"
#include "processes_page_fixture.hpp"
#include "support/imgui_harness.hpp"
#include "support/worst_case.hpp"
#include "theme/palette.hpp"

namespace mardelion {
namespace {

Snapshot sample(uint64_t sequence, std::vector<std::pair<uint32_t, const char*>> processes = {}) {
  Snapshot s;
  s.sequence = sequence;
  for (auto [pid, name] : processes) {
    ProcessInfo p;
    p.pid = pid;
    p.name = name;
    p.cpu = 1;
    s.processes.push_back(std::move(p));
  }
  return s;
}

// The harness comes first: the window's parts are wired to its context.
struct WithHarness {
  testing::ImGuiHarness harness;
};

class DrawRootTest : public ::testing::Test, protected WithHarness, protected testing::RootParts {
 protected:
  DrawRootTest() : RootParts(harness.ui_ptr()) {}

  void frame() {
    harness.bare_frame([&] { RootParts::draw(harness.ui(), std::nullopt, now); });
  }
  // New windows are laid out in their first frame and drawn from the second on.
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(DrawRootTest, NewSamplesReachThePagesUnlessTheListIsHeld) {
  SharedState& shared = *state.shared;
  publish_tick(shared, sample(1, {{10, "a"}}), 1.0, {});
  refresh_live_data(state, pages, false);
  ASSERT_EQ(state.snapshot->sequence, 1u);
  ASSERT_EQ(pages.cpu_history.rings.at(10).size(), 1u);

  struct Case {
    const char* what;
    bool frozen;
    bool ctrl_with_focus;
    bool held;
  };
  const Case cases[] = {{"Figer", true, false, true}, {"Ctrl with focus", false, true, true}, {"free", false, false, false}};
  uint64_t sequence = 1;
  for (const auto& c : cases) {
    pages.processes.frozen = c.frozen;
    const uint64_t before = state.snapshot->sequence;
    const size_t ring = pages.cpu_history.rings.at(10).size();
    publish_tick(shared, sample(++sequence, {{10, "a"}}), 1.0, {Alert{}});
    refresh_live_data(state, pages, c.ctrl_with_focus);
    EXPECT_EQ(state.snapshot->sequence, c.held ? before : sequence) << c.what;
    EXPECT_EQ(pages.cpu_history.rings.at(10).size(), c.held ? ring : ring + 1) << c.what;
    EXPECT_EQ(state.history.per_second.size(), sequence) << c.what;  // history goes on
    EXPECT_EQ(state.alerts.size(), 1u) << c.what;
    state.alerts.clear();
  }

  // Ctrl held while another program has the focus does not hold the list.
  harness.hold_modifiers(host::kCtrl);
  harness.set_window_focused(false);
  publish_tick(shared, sample(++sequence), 1.0, {});
  frame();
  EXPECT_EQ(state.snapshot->sequence, sequence);
  harness.set_window_focused(true);
  publish_tick(shared, sample(++sequence), 1.0, {});
  frame();
  EXPECT_EQ(state.snapshot->sequence, sequence - 1);
  harness.hold_modifiers({});
  frame();
  EXPECT_EQ(state.snapshot->sequence, sequence);
}

TEST_F(DrawRootTest, TabColumnAndPageAreaOrTheCompactView) {
  publish_tick(*state.shared, sample(1, {{7, "gcc"}}), 1.0, {});
  frames(2);
  const auto* tab = harness.find_text("Réglages");
  ASSERT_NE(tab, nullptr);
  EXPECT_LT(tab->max.x, 92);
  const auto* heading = harness.find_text("Processus");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(harness.find_text("Agrandir"), nullptr);

  lan.error = "Partage LAN impossible sur le port 80 : Permission non accordée (os error 13)";
  frame();
  const auto* line = harness.find_text("Partage LAN impossible sur le port 80");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->color, theme::kError.u32());
  EXPECT_GE(line->min.x, 92 + 16);

  state.mini = true;
  frames(2);
  EXPECT_NE(harness.find_text("Agrandir"), nullptr);
  EXPECT_NE(harness.find_text("gcc"), nullptr);
  EXPECT_EQ(harness.find_text("Réglages"), nullptr);
}

TEST_F(DrawRootTest, ConfirmationTextsAndItsClosingRules) {
  state.snapshot = std::make_shared<const Snapshot>(sample(1, {{41, "firefox"}}));
  state.pending = PendingConfirm{ConfirmKind::EndTask, 41, "firefox"};
  frames(2);
  EXPECT_NE(harness.find_text("Terminer firefox ?"), nullptr);
  EXPECT_NE(harness.find_text("PID 41. Le travail non enregistré sera perdu."), nullptr);

  state.pending = PendingConfirm{ConfirmKind::EndTree, 999, "fantôme"};  // not in the snapshot
  frame();
  EXPECT_NE(harness.find_text("Terminer fantôme"), nullptr);  // a heading, wrapped
  EXPECT_NE(harness.find_text("1 processus seront arrêtés."), nullptr);

  // Escape closes it without any action.
  harness.press_key(host::Key::Escape);
  frame();
  EXPECT_FALSE(state.pending.has_value());

  // So does a click on the backdrop.
  state.pending = PendingConfirm{ConfirmKind::LogOff, 2, "alice"};
  frames(2);
  EXPECT_NE(harness.find_text("Déconnecter alice ?"), nullptr);
  harness.move_mouse(ImVec2(5, 5));
  frame();
  harness.press_mouse();
  frame();
  harness.release_mouse();
  frame();
  EXPECT_FALSE(state.pending.has_value());
}

TEST_F(DrawRootTest, CtrlNOpensAFreshNewTaskDialog) {
  harness.press_key(host::Key::N, host::kCtrl);
  frames(2);
  ASSERT_TRUE(state.new_task.has_value());
  EXPECT_NE(harness.find_text("Nouvelle tâche"), nullptr);
  state.new_task->command = "gedit";
  state.new_task->as_admin = true;
  harness.press_key(host::Key::N, host::kCtrl);
  frame();
  ASSERT_TRUE(state.new_task.has_value());
  EXPECT_EQ(state.new_task->command, "");
  EXPECT_FALSE(state.new_task->as_admin);
  harness.press_key(host::Key::Escape);
  frame();
  EXPECT_FALSE(state.new_task.has_value());
}

TEST_F(DrawRootTest, ToastShowsTheLastMessageOfTheFrameForFiveSeconds) {
  post_result(state.results_tx, "premier", ok_status());
  post_result(state.results_tx, "ignoré", error("disque plein"));
  frames(2);
  EXPECT_NE(harness.find_text("Échec : disque plein"), nullptr);
  EXPECT_EQ(harness.find_text("premier"), nullptr);
  ASSERT_TRUE(harness.solid_bounds(theme::kError.u32()).has_value());  // the error border
  EXPECT_TRUE(harness.ui().take_repaint_deadline().has_value());

  now += std::chrono::seconds(5);
  frame();
  EXPECT_NE(harness.find_text("Échec : disque plein"), nullptr);
  now += std::chrono::milliseconds(1);
  frame();
  EXPECT_EQ(harness.find_text("Échec : disque plein"), nullptr);
  EXPECT_FALSE(toast.has_value());
}

// Escape reaches an open menu first: the top-most one closes (a submenu before its menu), and
// a dialog under a menu stays.
TEST_F(DrawRootTest, EscapeClosesTheTopMostMenuFirst) {
  publish_tick(*state.shared, sample(1, {{7, "gcc"}}), 1.0, {});
  harness.move_mouse(ImVec2(5, 5));
  frames(2);
  const auto* row = harness.find_text("gcc");
  ASSERT_NE(row, nullptr);
  harness.move_mouse(ImVec2(row->min.x + 2, (row->min.y + row->max.y) / 2));
  frame();
  harness.press_mouse(1);
  frame();
  harness.release_mouse(1);
  frames(2);
  const auto* priority = harness.find_text("Priorité");
  ASSERT_NE(priority, nullptr) << "no menu";
  harness.move_mouse(ImVec2(priority->min.x + 2, (priority->min.y + priority->max.y) / 2));
  frames(3);
  ASSERT_NE(harness.find_text("Inférieure à la normale"), nullptr) << "no submenu";

  harness.move_mouse(ImVec2(5, 5));  // off both, so the submenu is not opened again by hovering
  harness.press_key(host::Key::Escape);
  frames(2);
  EXPECT_EQ(harness.find_text("Inférieure à la normale"), nullptr);
  EXPECT_NE(harness.find_text("Terminer la tâche"), nullptr) << "the menu closed with its submenu";
  harness.press_key(host::Key::Escape);
  frames(2);
  EXPECT_EQ(harness.find_text("Terminer la tâche"), nullptr);

  // No menu: Escape goes on to the dialog.
  state.pending = PendingConfirm{ConfirmKind::EndTask, 7, "gcc"};
  frames(2);
  harness.press_key(host::Key::Escape);
  frame();
  EXPECT_FALSE(state.pending.has_value());
}

// The pointer rests where "Priorité" is: on the item itself in a wide window; inside the
// submenu in the smallest one, where the submenu opens over its own item. Escape closes the
// submenu and hovering does not open it again: only leaving the item and coming back, or a
// click on it, does.
TEST(DrawRootMenus, EscapeKeepsASubmenuClosedWhileThePointerRestsOnItsItem) {
  for (const ImVec2 display : {ImVec2(1360, 860), ImVec2(360, 380)}) {
    SCOPED_TRACE(fmt::format("{}x{}", display.x, display.y));
    testing::PageFixture f(display);
    f.state.snapshot = testing::snapshot_of({testing::made_up(7, "gcc")});
    bool asked = false;
    const auto draw = [&] {
      close_menu_on_escape(f.harness.ui());
      if (!std::exchange(asked, true)) ImGui::OpenPopup("menu");
      if (ImGui::BeginPopup("menu")) {
        process_context_menu(f.state, f.state.snapshot->processes.front());
        ImGui::EndPopup();
      }
    };
    const auto submenu_open = [&] { return f.harness.find_text("Inférieure à la normale") != nullptr; };
    f.harness.move_mouse(ImVec2(5, 5));
    f.harness.frames(2, draw);
    const ImVec2 item = f.where("Priorité");
    f.harness.move_mouse(item);
    f.harness.frames(3, draw);
    ASSERT_TRUE(submenu_open());

    f.harness.press_key(host::Key::Escape);
    f.harness.frames(4, draw);
    EXPECT_FALSE(submenu_open()) << "opened again under the resting pointer";
    ASSERT_NE(f.harness.find_text("Terminer la tâche"), nullptr) << "the menu closed with its submenu";

    f.harness.move_mouse(f.where("Terminer la tâche"));
    f.harness.frames(2, draw);
    f.harness.move_mouse(item);
    f.harness.frames(3, draw);
    EXPECT_TRUE(submenu_open()) << "the pointer came back to the item";

    f.harness.press_key(host::Key::Escape);
    f.harness.frames(4, draw);
    ASSERT_FALSE(submenu_open());
    f.harness.click(item, draw);
    f.harness.frames(2, draw);
    EXPECT_TRUE(submenu_open()) << "a click on the item opens it";

    f.harness.press_key(host::Key::Escape);
    f.harness.frames(2, draw);
    f.harness.press_key(host::Key::Escape);
    f.harness.frames(2, draw);
    EXPECT_EQ(f.harness.find_text("Terminer la tâche"), nullptr) << "the second Escape closes the menu";
  }
}

// A long error (a bus error can run to paragraphs) keeps the Toast to three lines ending in
// "…"; the whole text shows under the pointer, and the Toast stays while it is read there.
TEST_F(DrawRootTest, LongToastCappedAtThreeLinesWholeTextOnHover) {
  std::string long_text = "Le bus système a répondu";
  for (int i = 0; i < 40; ++i) long_text += fmt::format(" détail{}", i);
  long_text += " fin-du-message";
  post_result(state.results_tx, "", error(long_text));
  harness.move_mouse(ImVec2(10, 10));
  frames(2);
  const auto border = harness.solid_bounds(theme::kError.u32());
  ASSERT_TRUE(border);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_LT(border->height(), 3 * line + 2 * 12 + 4) << "more than three lines";
  std::vector<const testing::DrawnText*> inside;
  for (const auto& t : harness.texts())
    if (t.min.y >= border->min.y && t.max.y <= border->max.y && t.min.x >= border->min.x) inside.push_back(&t);
  ASSERT_EQ(inside.size(), 3u);
  EXPECT_TRUE(inside.front()->text.starts_with("Échec : Le bus système a répondu"));
  EXPECT_TRUE(inside.back()->text.ends_with("…")) << inside.back()->text;
  EXPECT_EQ(harness.find_text("fin-du-message"), nullptr);

  harness.move_mouse(ImVec2((border->min.x + border->max.x) / 2, (border->min.y + border->max.y) / 2));
  frame();
  now += std::chrono::seconds(6);
  frames(2);
  EXPECT_NE(harness.find_text("fin-du-message"), nullptr) << "the whole text under the pointer";
  EXPECT_TRUE(toast.has_value()) << "gone while being read";

  // Once the pointer has left, the 5 s start over.
  harness.move_mouse(ImVec2(10, 10));
  frame();
  now += std::chrono::seconds(5);
  frame();
  EXPECT_TRUE(toast.has_value());
  now += std::chrono::milliseconds(1);
  frame();
  EXPECT_FALSE(toast.has_value());
}

// Settings left unread on purpose end with what to do: that notice shows every line without the
// pointer on it, outlives any lifetime, and goes when the user closes it. At 360 points wide too.
TEST_F(DrawRootTest, ANoticeToActOnShowsWholeAndStaysUntilClosed) {
  std::string long_text = "réglages non lus : un autre utilisateur";
  for (int i = 0; i < 40; ++i) long_text += fmt::format(" raison{}", i);
  long_text += ". Faites-ceci fin-du-message";
  state.results_tx.send(ActionResult{false, long_text, {}, true});
  harness.move_mouse(ImVec2(10, 10));
  frames(2);
  EXPECT_NE(harness.find_text("fin-du-message"), nullptr) << "the remedy out of view";
  now += std::chrono::minutes(2);
  frames(2);
  ASSERT_TRUE(toast.has_value()) << "gone before it was closed";
  const testing::DrawnText* close = harness.find_text("Fermer");
  ASSERT_NE(close, nullptr);
  harness.click(ImVec2((close->min.x + close->max.x) / 2, (close->min.y + close->max.y) / 2),
                [&] { RootParts::draw(harness.ui(), std::nullopt, now); });
  frames(2);
  EXPECT_FALSE(toast.has_value());
  EXPECT_EQ(harness.find_text("fin-du-message"), nullptr);
}

// Seen: the toast's text sat low in its box, about 15 points below the top and 5 above the bottom.
TEST_F(DrawRootTest, ToastTextIsCentredInItsBox) {
  for (const char* text : {"Tâche lancée", "Vidage écrit : /home/alice/.cache/mardelion/un-nom-de-fichier-assez-long.core"}) {
    toast.reset();
    post_result(state.results_tx, text, ok_status());
    frames(2);
    const auto border = harness.solid_bounds(theme::kSuccess.u32());
    ASSERT_TRUE(border);
    float top = border->max.y, bottom = border->min.y;
    for (const auto& t : harness.texts())
      if (t.min.y >= border->min.y && t.max.y <= border->max.y && t.min.x >= border->min.x) {
        top = std::min(top, t.min.y);
        bottom = std::max(bottom, t.max.y);
      }
    ASSERT_LT(top, bottom) << text;
    // Glyph boxes: capitals reach higher than descenders go low, so allow two points.
    EXPECT_NEAR(top - border->min.y, border->max.y - bottom, 2.0f) << text;
  }
}

// What was done stands on its own line before the failure that followed it.
TEST_F(DrawRootTest, ToastTellsWhatWasDoneBeforeTheFailure) {
  post_result_after(state.results_tx, "Export : /tmp/x.csv", error("ouverture impossible : xdg-open a échoué (9)"));
  frames(2);
  const testing::DrawnText* done = harness.find_text("Export : /tmp/x.csv");
  const testing::DrawnText* failed = harness.find_text("Échec : ouverture impossible : xdg-open a échoué (9)");
  ASSERT_TRUE(done && failed);
  EXPECT_LT((done->min.y + done->max.y) / 2, failed->min.y);
  ASSERT_TRUE(harness.solid_bounds(theme::kError.u32()).has_value());
}

// The error Toast inside the compact window (`width` wide), its texts inside it: the texts as
// read, each line laid out, then the next.
std::string toast_texts_within_the_window(const testing::ImGuiHarness& harness, float width) {
  const auto border = harness.solid_bounds(theme::kError.u32());
  const auto* start = harness.find_text("Échec");
  if (!border || !start) {
    ADD_FAILURE() << "no Toast";
    return {};
  }
  EXPECT_GE(border->min.x, 0);
  EXPECT_GE(border->min.y, 0);
  EXPECT_LE(border->max.x, width);
  std::string lines;
  for (const auto& text : harness.texts()) {
    if (text.min.y < start->min.y) continue;  // the compact view under it
    lines += text.text + " ";
    EXPECT_GE(text.min.x, border->min.x) << text.text;
    EXPECT_LE(text.max.x, border->max.x) << text.text;
    EXPECT_LE(text.max.y, border->max.y) << text.text;
  }
  return lines;
}

// The compact window is 360 wide: the Toast, and its text, stay inside it.
TEST(DrawRootCompact, ToastFitsTheCompactWindow) {
  testing::ImGuiHarness harness(ImVec2(360, 430));
  testing::RootParts root(harness.ui_ptr());
  root.state.mini = true;
  post_result(root.state.results_tx, "", error("le processus 4242 n'a pas pu être terminé : opération non permise"));
  for (int i = 0; i < 3; ++i) harness.bare_frame([&] { root.draw(harness.ui(), std::nullopt); });
  toast_texts_within_the_window(harness, 360);
}

// A notice to act on, whole in the compact window: its text and its button inside it, also when
// the window was wider as it arrived.
TEST(DrawRootCompact, ANoticeToActOnFitsTheCompactWindow) {
  testing::ImGuiHarness harness(ImVec2(1360, 860));
  testing::RootParts root(harness.ui_ptr());
  root.state.results_tx.send(ActionResult{
      false,
      "réglages non lus : /home/Дмитрий/.config/Mardelion/settings.json a d'autres noms (liens physiques) : un autre "
      "utilisateur aurait pu les remplacer. Vos changements ne seront pas enregistrés pour cette session. Remplacez-le "
      "par une copie de lui-même, puis relancez Mardelion",
      {},
      true});
  const auto draw = [&] { root.draw(harness.ui(), std::nullopt); };
  for (int i = 0; i < 3; ++i) harness.bare_frame(draw);
  // Seen: its button, placed by the toast's width of the frame before, kept it as wide as the
  // window had been, past the compact window's left edge.
  root.state.mini = true;
  ImGui::GetIO().DisplaySize = ImVec2(360, 380);
  for (int i = 0; i < 3; ++i) harness.bare_frame(draw);
  const std::string lines = toast_texts_within_the_window(harness, 360);
  EXPECT_NE(lines.find("Remplacez-le par une copie de lui-même, puis relancez Mardelion Fermer"), std::string::npos)
      << lines;
}

// The whole text under the pointer wrapped at 440 points and ran off the 360-point window.
TEST(DrawRootCompact, ToastsWholeTextStaysInTheWindow) {
  testing::ImGuiHarness harness(ImVec2(360, 430));
  testing::RootParts root(harness.ui_ptr());
  root.state.mini = true;
  std::string long_text = "Le bus système a répondu";
  for (int i = 0; i < 30; ++i) long_text += fmt::format(" détail{}", i);
  post_result(root.state.results_tx, "", error(long_text + " fin-du-message"));
  const auto draw = [&] { root.draw(harness.ui(), std::nullopt); };
  for (int i = 0; i < 3; ++i) harness.bare_frame(draw);
  const auto border = harness.solid_bounds(theme::kError.u32());
  ASSERT_TRUE(border.has_value());
  harness.move_mouse(ImVec2((border->min.x + border->max.x) / 2, (border->min.y + border->max.y) / 2));
  for (int i = 0; i < 3; ++i) harness.bare_frame(draw);
  ASSERT_NE(harness.find_text("fin-du-message"), nullptr) << "no whole text under the pointer";
  for (const auto& text : harness.texts()) {
    EXPECT_GE(text.min.x, 0) << text.text;
    EXPECT_LE(text.max.x, 360) << text.text;
  }
}

}  // namespace
}  // namespace mardelion
