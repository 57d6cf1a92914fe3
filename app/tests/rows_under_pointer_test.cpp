// Rows that stay under the pointer, headless: while the pointer rests on a live list, a new
// sample moves no row (a newcomer goes at the end, an ended process stays in its place, muted
// and inert), a click acts on the row pointed at, and the rows take their places once the
// pointer leaves.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "compact_view.hpp"
#include "pages/details/details_page.hpp"
#include "pages/diagnostic/diagnostic_page.hpp"
#include "pages/dispatch.hpp"
#include "pages/processes/process_rows.hpp"
#include "pages/processes/processes_page.hpp"
#include "processes_page_fixture.hpp"
#include "theme/palette.hpp"
#include "widgets/held_rows.hpp"

namespace mardelion::testing {
namespace {

const ImVec2 kAway(600, 5);  // the toolbar, above every table

// The run of text that starts with `name` and holds the row's figures: its vertical middle.
float row_y(const PageFixture& f, std::string_view name) { return f.line(name).y; }

// The colour of the row's name run.
ImU32 row_colour(const PageFixture& f, std::string_view name) {
  for (const auto& t : f.harness.texts())
    if (t.text.starts_with(std::string(name) + " ")) return t.color;
  return 0;
}

// The colour `text` is drawn in; 0 when it is not drawn.
ImU32 colour_of(const PageFixture& f, std::string_view text) {
  const DrawnText* t = f.harness.find_text(text);
  return t ? t->color : 0;
}

// The list of `before` is drawn, the pointer comes to rest on the line `pointed`, and the list
// becomes `after`, where `ended` is gone and `newcomer` came: the pointed line stays where it
// was, the ended one stays in its place, muted, and the newcomer comes after `last`. Gives where
// the pointed and the ended lines are.
struct Rested {
  ImVec2 pointed;
  float ended_y;
};
template <class Draw>
Rested rest_while_the_list_changes(PageFixture& f, const Draw& draw, SnapshotPtr before, SnapshotPtr after,
                                   std::string_view pointed, std::string_view ended, std::string_view newcomer,
                                   std::string_view last) {
  f.state.snapshot = std::move(before);
  f.harness.move_mouse(kAway);
  f.harness.frames(2, draw);
  const Rested rested{f.where(pointed), f.where(ended).y};

  f.harness.move_mouse(rested.pointed);
  f.harness.frame(draw);
  f.state.snapshot = std::move(after);
  f.harness.frames(2, draw);
  EXPECT_EQ(f.where(pointed).y, rested.pointed.y);
  EXPECT_NEAR(f.where(ended).y, rested.ended_y, 1);  // its run, all muted, holds other glyphs
  EXPECT_EQ(colour_of(f, ended), theme::kMutedText.u32());
  EXPECT_GT(f.where(newcomer).y, f.where(last).y);
  return rested;
}

// The middle of the row whose muted figures end with this PID.
float pid_row_y(const PageFixture& f, uint32_t pid) {
  const std::string tail = fmt::format(" {}", pid);
  for (const auto& t : f.harness.texts())
    if (t.text.size() > tail.size() && t.text.ends_with(tail)) return (t.min.y + t.max.y) / 2;
  ADD_FAILURE() << "no row for PID " << pid;
  return -100;
}

TEST(HeldRows, KeepsTheOrderShownNewAtTheEndEndedInPlace) {
  using Held = ui::HeldRows<std::string, std::string, int>;
  const auto key = [](const std::string& s) { return s; };
  auto texts = [](const std::vector<Held::Shown>& shown) {
    std::string out;
    for (const auto& s : shown) out += s.ended ? "(" + s.row + ")" : s.row;
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::string> shown, now;
    bool resting;
    int basis;  // 0: as before
    const char* expected;
  };
  const Case cases[] = {
      {"resting: the order kept", {"a", "b", "c"}, {"c", "b", "a"}, true, 0, "abc"},
      {"resting: newcomers last, gone ones in place", {"a", "b", "c"}, {"d", "b", "a", "e"}, true, 0, "ab(c)de"},
      {"away: the new order", {"a", "b", "c"}, {"d", "b"}, false, 0, "db"},
      {"the user's own new order: at once", {"a", "b", "c"}, {"c", "b", "a"}, true, 1, "cba"},
  };
  for (const auto& c : cases) {
    Held held;
    held.arrange(c.shown, false, 0, key);
    EXPECT_EQ(texts(held.arrange(c.now, c.resting, c.basis, key)), c.expected) << c.what;
  }
  Held held;
  held.arrange({"a", "b"}, false, 0, key);
  EXPECT_EQ(texts(held.arrange({"b"}, true, 0, key)), "(a)b");
  EXPECT_EQ(texts(held.arrange({"b", "a"}, true, 0, key)), "ab");  // back: live in its place
  EXPECT_EQ(texts(held.arrange({"x", "y", "z"}, false, 0, key, {}, 2)), "xy");  // at most the limit

  // Where newcomers wait (cards above a tool box): none while held, all once the pointer leaves.
  Held waiting(ui::Newcomers::Wait);
  waiting.arrange({"a", "b"}, false, 0, key);
  EXPECT_EQ(texts(waiting.arrange({"c", "b"}, true, 0, key)), "(a)b");
  EXPECT_EQ(texts(waiting.arrange({"c", "b"}, false, 0, key)), "cb");
}

// A window left with the pointer on its list while processes come and go (a pre-fork server's
// workers, a build): each ended row kept the sample it points into alive, so the rows and the
// samples piled up for as long as the pointer stayed, the program's memory growing without end.
TEST(HeldRows, AListLeftUnderThePointerWhileProcessesComeAndGoStaysBounded) {
  using Held = ui::HeldRows<int, int>;
  const auto key = [](int row) { return row; };
  constexpr int kLive = 10;
  Held held;
  std::vector<std::weak_ptr<const void>> samples;
  for (int tick = 0; tick < 500; ++tick) {
    // One process ends and another starts at each sample.
    std::vector<int> rows;
    for (int row = tick; row < tick + kLive; ++row) rows.push_back(row);
    const auto sample = std::make_shared<const int>(tick);
    samples.push_back(sample);
    const auto& shown = held.arrange(rows, true, true, key, sample);
    ASSERT_LE(shown.size(), kLive + Held::kMaxEndedRows) << "at sample " << tick;
  }
  const auto alive = std::count_if(samples.begin(), samples.end(), [](const auto& s) { return !s.expired(); });
  EXPECT_LE(std::size_t(alive), Held::kMaxEndedRows + 1);

  // Once the pointer leaves, only the live rows are left.
  std::vector<int> rows;
  for (int row = 500; row < 500 + kLive; ++row) rows.push_back(row);
  EXPECT_EQ(held.arrange(rows, false, true, key).size(), std::size_t(kLive));
}

// Seen in Détails: a process started meanwhile with a lower PID took a row above the one under
// the pointer, and the click selected its neighbour.
TEST(RowsUnderThePointer, ProcessusRowsStayWhileThePointerRests) {
  PageFixture f;
  ProcessesPageState page;
  ProcessCpuHistory history;
  const auto draw = [&] { processes_page(page, f.state, history); };
  f.state.snapshot = snapshot_of({made_up(100, "alpha", 5), made_up(200, "beta", 4), made_up(300, "gamma", 3)});
  f.harness.move_mouse(kAway);
  f.harness.frames(2, draw);
  const ImVec2 beta = f.line("beta");
  const float alpha = row_y(f, "alpha");

  f.harness.move_mouse(beta);
  f.harness.frame(draw);
  f.state.snapshot = snapshot_of({made_up(50, "delta", 9), made_up(200, "beta", 4), made_up(300, "gamma", 3)});
  f.harness.frames(2, draw);
  EXPECT_EQ(row_y(f, "beta"), beta.y);
  EXPECT_NEAR(row_y(f, "alpha"), alpha, 1) << "the ended row left its place";  // its run holds other glyphs
  EXPECT_EQ(row_colour(f, "alpha"), theme::kMutedText.u32());
  EXPECT_GT(row_y(f, "delta"), row_y(f, "gamma")) << "the newcomer is not at the end";

  f.harness.click(beta, draw);
  EXPECT_EQ(page.selected, 200u);
  f.harness.click(ImVec2(beta.x, alpha), draw);  // the ended row does nothing
  EXPECT_EQ(page.selected, 200u);
  f.harness.click(ImVec2(beta.x, alpha), draw, 1);
  f.harness.frame(draw);
  EXPECT_EQ(f.harness.find_text("Terminer la tâche"), nullptr) << "a menu for an ended process";

  f.harness.move_mouse(kAway);
  f.harness.frames(2, draw);
  EXPECT_EQ(f.harness.find_text("alpha"), nullptr);
  EXPECT_LT(row_y(f, "delta"), row_y(f, "beta"));
}

TEST(RowsUnderThePointer, ProcessusGroupMembersStayWhileThePointerRests) {
  PageFixture f;
  ProcessesPageState page;
  ProcessCpuHistory history;
  const auto draw = [&] { processes_page(page, f.state, history); };
  page.expanded.insert(expansion_key("worker", "/usr/bin/worker"));
  f.state.snapshot = snapshot_of({made_up(31, "worker", 1), made_up(32, "worker", 2), made_up(40, "zeta", 0.5f)});
  f.harness.move_mouse(kAway);
  f.harness.frames(2, draw);
  const float member = pid_row_y(f, 31);
  ASSERT_GT(member, pid_row_y(f, 32));

  f.harness.move_mouse(ImVec2(300, member));
  f.harness.frame(draw);
  // A new member, busier and with a lower PID, would sort above both.
  f.state.snapshot = snapshot_of({made_up(30, "worker", 9), made_up(31, "worker", 1), made_up(32, "worker", 2),
                                  made_up(40, "zeta", 0.5f)});
  f.harness.frames(2, draw);
  EXPECT_EQ(pid_row_y(f, 31), member);
  EXPECT_GT(pid_row_y(f, 30), row_y(f, "zeta")) << "the new member is not at the end";
  f.harness.click(ImVec2(300, member), draw);
  EXPECT_EQ(page.selected, 31u);

  f.harness.move_mouse(kAway);
  f.harness.frames(2, draw);
  EXPECT_LT(pid_row_y(f, 30), pid_row_y(f, 32));
  EXPECT_LT(pid_row_y(f, 30), row_y(f, "zeta"));
}

TEST(RowsUnderThePointer, DetailsRowsStayWhileThePointerRests) {
  PageFixture f;
  DetailsPageState page;
  const auto draw = [&] {
    details_page(page, f.state);
    host_dialogs(f.state);
  };
  const Rested rested = rest_while_the_list_changes(
      f, draw, snapshot_of({made_up(10, "un"), made_up(20, "deux"), made_up(30, "trois")}),
      snapshot_of({made_up(5, "cinq"), made_up(20, "deux"), made_up(30, "trois")}), "deux", "un", "cinq", "trois");
  const ImVec2 deux = rested.pointed;
  const float un = rested.ended_y;

  f.harness.click(deux, draw);
  EXPECT_EQ(page.selected, 20u);
  f.harness.press_key(host::Key::Delete);
  f.harness.frame(draw);
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->target, 20u);
  EXPECT_EQ(f.state.pending->name, "deux");
  f.state.pending.reset();
  f.harness.click(ImVec2(deux.x, un), draw);  // the ended row is inert
  EXPECT_EQ(page.selected, 20u);

  f.harness.move_mouse(kAway);
  f.harness.frames(2, draw);
  EXPECT_EQ(f.harness.find_text("un"), nullptr);
  EXPECT_LT(f.where("cinq").y, f.where("deux").y);
}

// The compact view re-sorted its rows under their "×" buttons every second.
TEST(RowsUnderThePointer, CompactRowsStayUnderTheirCrosses) {
  PageFixture f(ImVec2(360, 430));
  PageStates pages;
  const auto draw = [&] { mini_view(f.state, pages); };
  const auto sample = [](std::vector<ProcessInfo> list) {
    auto s = snapshot_of(std::move(list));
    return s;
  };
  f.state.snapshot = sample({made_up(41, "firefox", 12.5f), made_up(42, "gcc", 40)});
  f.harness.move_mouse(ImVec2(5, 5));
  f.harness.frames(2, draw);
  const float firefox = f.where("firefox").y;
  const float gcc = f.where("gcc").y;
  const float cross_x = 360 - ImGui::GetStyle().WindowPadding.x - 20;

  f.harness.move_mouse(ImVec2(cross_x, firefox));
  f.harness.frame(draw);
  // firefox now the busiest, gcc gone, a newcomer busier still.
  f.state.snapshot = sample({made_up(41, "firefox", 50), made_up(43, "make", 60)});
  f.harness.frames(2, draw);
  EXPECT_EQ(f.where("firefox").y, firefox);
  EXPECT_NEAR(f.where("gcc").y, gcc, 1);
  EXPECT_EQ(colour_of(f, "gcc"), theme::kMutedText.u32());
  EXPECT_GT(f.where("make").y, firefox);

  f.harness.click(ImVec2(cross_x, gcc), draw);  // the ended row's cross does nothing
  EXPECT_FALSE(f.state.pending);
  f.harness.click(ImVec2(cross_x, firefox), draw);
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->target, 41u);

  f.harness.move_mouse(ImVec2(5, 5));
  f.harness.frames(2, draw);
  EXPECT_EQ(f.harness.find_text("gcc"), nullptr);
  EXPECT_LT(f.where("make").y, f.where("firefox").y);
}

TEST(RowsUnderThePointer, SessionProcessLinesStayWhileThePointerRests) {
  PageFixture f;
  PageStates pages;
  f.state.page = Page::Users;
  const auto draw = [&] { show_current_page(pages, f.state, nullptr); };
  const auto in_session = [](uint32_t pid, std::string name, float cpu) {
    ProcessInfo p = made_up(pid, std::move(name), cpu, 1 << 20);
    p.session_id = 2;
    return p;
  };
  put_list(pages.sessions_loader, std::vector<SessionInfo>{{"alice", "seat0", "Active", 2, 1000, true}});
  pages.sessions_expanded.insert(2);
  const Rested rested = rest_while_the_list_changes(
      f, draw, snapshot_of({in_session(10, "aaa", 5), in_session(11, "bbb", 4), in_session(12, "ccc", 3)}),
      snapshot_of({in_session(9, "neuf", 9), in_session(11, "bbb", 4), in_session(12, "ccc", 3)}), "bbb", "aaa",
      "neuf", "ccc");
  const ImVec2 bbb = rested.pointed;
  const float aaa = rested.ended_y;

  f.harness.click(ImVec2(bbb.x, aaa), draw, 1);  // no menu for an ended process
  f.harness.frame(draw);
  EXPECT_EQ(f.harness.find_text("Terminer la tâche"), nullptr);
  f.harness.click(bbb, draw, 1);
  f.harness.frame(draw);
  f.harness.click(f.where("Terminer la tâche"), draw);
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->target, 11u);

  f.harness.move_mouse(kAway);
  f.harness.frames(2, draw);
  EXPECT_EQ(f.harness.find_text("aaa"), nullptr);
  EXPECT_LT(f.where("neuf").y, f.where("bbb").y);
}

// Seen at 360 × 380, scrolled to the tool box below the cards: a new finding pushed it down
// under the pointer within seconds, and a click meant for "Rapport de diagnostic" opened
// "Qui bloque ce fichier ?".
TEST(RowsUnderThePointer, DiagnosticToolBoxStaysUnderTheCardsWhileThePointerRests) {
  PageFixture f(ImVec2(360, 1000));  // narrow: the tool box under the cards; tall: all in view
  f.state.shared = std::make_shared<SharedState>();
  DiagnosticPageState page;
  const auto draw = [&] {
    diagnostic_page(page, f.state);
    host_dialogs(f.state);
  };
  const ImVec2 heading(5, 5);  // above the cards and the tool box
  f.state.snapshot = snapshot_of({made_up(20, "beta"), made_up(30, "gamma")});
  f.state.alerts = {made_up_finding(AlertKind::CpuHog, 20, "beta"), made_up_finding(AlertKind::CpuHog, 30, "gamma")};
  f.harness.move_mouse(heading);
  f.harness.frames(2, draw);
  ASSERT_FALSE(diagnostic_tools_beside(360));
  const ImVec2 report = f.where("Rapport de diagnostic");
  const ImVec2 end = f.where("Terminer");  // on the expanded card, beta's

  f.harness.move_mouse(report);
  f.harness.frame(draw);
  // beta ended (its process too); alpha, new, would come first.
  f.state.snapshot = snapshot_of({made_up(10, "alpha"), made_up(30, "gamma")});
  f.state.alerts = {made_up_finding(AlertKind::StuckThread, 10, "alpha"), made_up_finding(AlertKind::CpuHog, 30, "gamma")};
  f.harness.frames(2, draw);
  EXPECT_EQ(f.where("Rapport de diagnostic").y, report.y);
  EXPECT_EQ(f.harness.find_text("alpha  ·  PID 10"), nullptr) << "the new finding does not wait";
  EXPECT_EQ(colour_of(f, "beta  ·  PID 20"), theme::kMutedText.u32());
  EXPECT_EQ(f.where("Terminer").y, end.y) << "the ended card's buttons left their place";

  f.harness.click(end, draw);  // the ended card's buttons do nothing
  EXPECT_FALSE(f.state.pending);
  f.harness.click(report, draw);
  EXPECT_NE(f.harness.find_text("Créer le rapport"), nullptr) << "the click opened another tool";

  f.harness.move_mouse(heading);
  f.harness.frames(2, draw);
  EXPECT_NE(f.harness.find_text("alpha  ·  PID 10"), nullptr);
  EXPECT_EQ(f.harness.find_text("beta"), nullptr);
}

// On a wide window the cards move the same way, their "Terminer" with them.
TEST(RowsUnderThePointer, DiagnosticCardsStayWhileThePointerRests) {
  PageFixture f;
  f.state.shared = std::make_shared<SharedState>();
  DiagnosticPageState page;
  const auto draw = [&] {
    diagnostic_page(page, f.state);
    host_dialogs(f.state);
  };
  f.state.snapshot = snapshot_of({made_up(10, "alpha"), made_up(20, "beta"), made_up(30, "gamma")});
  f.state.alerts = {made_up_finding(AlertKind::CpuHog, 20, "beta"), made_up_finding(AlertKind::CpuHog, 30, "gamma")};
  f.harness.move_mouse(ImVec2(5, 5));
  f.harness.frames(2, draw);
  ASSERT_TRUE(diagnostic_tools_beside(1360));
  const ImVec2 end = f.where("Terminer");  // beta's, on the first card, open

  f.harness.move_mouse(end);
  f.harness.frame(draw);
  f.state.alerts.insert(f.state.alerts.begin(), made_up_finding(AlertKind::StuckThread, 10, "alpha"));
  f.harness.frames(2, draw);
  EXPECT_EQ(f.where("Terminer").y, end.y);
  EXPECT_EQ(f.harness.find_text("alpha  ·  PID 10"), nullptr);
  f.harness.click(end, draw);
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->target, 20u);
  EXPECT_EQ(f.state.pending->name, "beta");
  f.state.pending.reset();

  f.harness.move_mouse(ImVec2(5, 5));
  f.harness.frames(2, draw);
  EXPECT_LT(f.where("alpha  ·  PID 10").y, f.where("beta  ·  PID 20").y);
}

}  // namespace
}  // namespace mardelion::testing
