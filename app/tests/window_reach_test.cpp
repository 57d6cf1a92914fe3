// Every page at the window's smallest size (360 × 380), drawn headless through the drawing root
// with lists long enough and texts wide enough to show the worst case: every control (button,
// switch, chip, tab, header cell, row, field, menu opener) lies in the window or in the part of
// a scroll area that scrolling reaches, is not cut by the area it is drawn in, and overlaps no
// other control. The same holds once every scroll area has gone to the far end of its range.
// The items are ImGui's own record of what the frame submitted (support/item_record.hpp).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/imgui_harness.hpp"
#include "support/item_record.hpp"
#include "support/reach_check.hpp"
#include "support/worst_case.hpp"

namespace mardelion {
namespace {

const ImVec2 kSmallest{360, 380};

class WindowReach : public ::testing::Test {
 protected:
  WindowReach() : harness(kSmallest), worst(harness.ui_ptr()) {}

  void frame() {
    harness.bare_frame([&] { worst.draw(harness.ui()); });
  }

  // The texts drawn over an item, to name it in a failure.
  std::string texts_over(const ImRect& rect) const {
    std::string out;
    for (const auto& t : harness.texts()) {
      const ImVec2 c((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2);
      if (!rect.Contains(c)) continue;
      if (!out.empty()) out += " | ";
      out += t.text.substr(0, 40);
    }
    return out;
  }

  // The reach and overlap of every item, at the start of every scroll range and at its end.
  void expect_every_control_within_reach(const std::string& what) {
    const testing::DescribeItem describe = [this](const ImRect& r) { return texts_over(r); };
    for (const bool at_end : {false, true}) {
      if (at_end) {
        testing::scroll_every_window_to_end();
        frame();
      }
      recorder.clear();
      frame();
      // With a dialog open, only its controls can be reached: the rest lies under its backdrop.
      std::vector<testing::RecordedItem> items;
      const bool dialog = state.pending || state.new_task;
      for (const auto& item : recorder.items())
        if (!dialog || (item.window->RootWindow->Flags & ImGuiWindowFlags_Modal)) items.push_back(item);
      const auto far = testing::unreachable_items(items, kSmallest, describe);
      const auto over = testing::overlapping_items(items, describe);
      for (const auto& line : testing::windows_past_the_display(kSmallest)) ADD_FAILURE() << what << ": " << line;
      const std::string where = what + (at_end ? ", scrolled to the end" : "");
      EXPECT_GT(items.size(), 0u) << where;
      for (const auto& line : far) ADD_FAILURE() << where << ": " << line;
      for (const auto& line : over) ADD_FAILURE() << where << ": " << line;
    }
  }

  void show(Page page) {
    state.page = page;
    for (int i = 0; i < 4; ++i) frame();
  }

  testing::ImGuiHarness harness;
  testing::ItemRecorder recorder;
  testing::WorstCase worst;
  AppState& state = worst.state;
  PageStates& pages = worst.pages;
};

TEST_F(WindowReach, EveryPageAtTheSmallestSize) {
  for (const Page page : kAllPages) {
    if (page == Page::Performance) continue;
    show(page);
    expect_every_control_within_reach(std::string(page_title(page)));
  }
}

TEST_F(WindowReach, EveryViewOfThePerfPage) {
  for (const auto category : {PerfCategory::Overview, PerfCategory::Cpu, PerfCategory::Memory, PerfCategory::Disks,
                              PerfCategory::Network, PerfCategory::Gpu}) {
    pages.perf.category = category;
    show(Page::Performance);
    expect_every_control_within_reach(fmt::format("Perf. view {}", static_cast<int>(category)));
  }
}

TEST_F(WindowReach, TheOpenToolCardsOfTheDiagnosticPage) {
  show(Page::Diagnostic);
  recorder.clear();
  frame();
  const std::size_t closed = recorder.items().size();
  // Each card keeps its open state under its title in the page's own window.
  ImGuiWindow* page_window = ImGui::FindWindowByName("##page");
  ASSERT_NE(page_window, nullptr);
  for (const char* title : {"Qui utilise ce port ?", "Qui bloque ce fichier ?", "Pourquoi mon PC rame ?",
                            "Comparer deux instants", "Rapport de diagnostic"})
    page_window->StateStorage.SetInt(ImHashStr(title, 0, ImHashStr("boite-a-outils")), 1);
  show(Page::Diagnostic);
  recorder.clear();
  frame();
  ASSERT_GT(recorder.items().size(), closed + 5) << "the tools' fields and buttons";
  expect_every_control_within_reach("Diagnostic, tools open");
}

TEST_F(WindowReach, TheCompactViewAndTheDialogs) {
  state.mini = true;
  show(Page::Processes);
  expect_every_control_within_reach("compact view");
  state.mini = false;
  state.pending = PendingConfirm{ConfirmKind::EndTree, 1001, testing::long_text("processus", 1), std::nullopt};
  show(Page::Processes);
  expect_every_control_within_reach("confirmation");
  state.pending.reset();
  state.new_task = NewTaskDialog{testing::long_text("commande", 1), false};
  show(Page::Processes);
  expect_every_control_within_reach("new task");
}

}  // namespace
}  // namespace mardelion
