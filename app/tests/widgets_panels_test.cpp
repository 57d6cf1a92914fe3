#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <string>
#include <utility>

#include "support/imgui_harness.hpp"
#include "theme/palette.hpp"
#include "widgets/panels.hpp"

namespace mardelion::ui {
namespace {

std::string submenu_entry(const char* submenu, int line) {
  return std::string(submenu) + " : une entrée assez longue pour passer sur le menu " + std::to_string(line);
}

TEST(Panels, SideAndCentralTileTheWindow) {
  testing::ImGuiHarness h(ImVec2(800, 600));
  Rect nav_content, page_content;
  h.bare_frame([&] {
    Rect area = window_area();
    if (BeginSidePanel("##nav", area, 92, {theme::kNavigationBackground.u32(), ImVec2(6, 10)}))
      nav_content = Rect(ImGui::GetCursorScreenPos(), ImGui::GetCursorScreenPos());
    EndPanel();
    EXPECT_FLOAT_EQ(area.Min.x, 92);
    if (BeginCentralPanel("##page", area, {theme::kPageBackground.u32(), ImVec2(16, 10)}))
      page_content = Rect(ImGui::GetCursorScreenPos(), ImGui::GetCursorScreenPos());
    EndPanel();
  });
  EXPECT_FLOAT_EQ(nav_content.Min.x, 6);
  EXPECT_FLOAT_EQ(nav_content.Min.y, 10);
  EXPECT_FLOAT_EQ(page_content.Min.x, 92 + 16);
  EXPECT_FLOAT_EQ(page_content.Min.y, 10);
  const auto nav = h.solid_bounds(theme::kNavigationBackground.u32());
  ASSERT_TRUE(nav);
  EXPECT_FLOAT_EQ(nav->min.x, 0);
  EXPECT_FLOAT_EQ(nav->max.x, 92);
  EXPECT_FLOAT_EQ(nav->max.y, 600);
  const auto page = h.solid_bounds(theme::kPageBackground.u32());
  ASSERT_TRUE(page);
  EXPECT_FLOAT_EQ(page->min.x, 92);
  EXPECT_FLOAT_EQ(page->max.x, 800);
}

TEST(Modal, BackdropClickTopmostAndClose) {
  testing::ImGuiHarness h(ImVec2(800, 600));
  bool shown = false, close = false;
  ModalInfo info;
  bool backdrop_seen = false, behind_clicked = false;
  auto draw = [&] {
    behind_clicked |= ImGui::Button("Derrière");  // under the backdrop at (20, 20)
    shown = false;
    if (BeginModal("##confirmer", &info)) {
      shown = true;
      ImGui::TextUnformatted("Terminer outil.exe ?");
      backdrop_seen |= info.backdrop_clicked;
      EndModal(close);
    }
  };
  h.move_mouse(ImVec2(400, 300));
  h.frames(2, draw);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(info.topmost);
  EXPECT_FALSE(info.popup_above);
  ASSERT_NE(h.find_text("Terminer outil.exe ?"), nullptr);

  h.click(ImVec2(400, 300), draw);  // on the dialog itself
  EXPECT_FALSE(backdrop_seen);
  h.click(ImVec2(20, 20), draw);    // on the dimmed backdrop
  EXPECT_TRUE(backdrop_seen);
  EXPECT_FALSE(behind_clicked);  // the dialog blocks what lies under it
  EXPECT_TRUE(shown);            // the caller decides to close

  close = true;
  h.frame(draw);
  bool still_open = true;
  h.frame([&] { still_open = ImGui::IsPopupOpen("##confirmer"); });
  EXPECT_FALSE(still_open);
  // Not called any more: what lay under it takes the pointer again.
  h.click(ImVec2(20, 20), [&] { behind_clicked |= ImGui::Button("Derrière"); });
  EXPECT_TRUE(behind_clicked);
}

// A menu in a window too narrow for its submenus beside it: each opens over the menu, across the
// items below its own. The pointer rests in the first one, over the second item, when Escape
// closes it: no submenu opens there until the pointer moves or clicks.
TEST(Submenus, AfterEscapeNoneOpensUnderTheRestingPointer) {
  testing::ImGuiHarness h(ImVec2(360, 380));
  constexpr std::array<const char*, 3> kItems{"Un", "Deux", "Trois"};
  std::array<Rect, kItems.size()> item{};
  std::array<bool, kItems.size()> open{};
  Rect first_submenu;
  bool asked = false, escape = false;
  const auto draw = [&] {
    if (std::exchange(escape, false)) close_top_menu();
    if (!std::exchange(asked, true)) ImGui::OpenPopup("menu");
    ImGui::SetNextWindowPos(ImVec2(120, 40), ImGuiCond_Appearing);
    if (!ImGui::BeginPopup("menu")) return;
    for (std::size_t i = 0; i < kItems.size(); ++i) {
      open[i] = BeginSubmenu(kItems[i]);
      if (!open[i]) {
        item[i] = Rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        continue;
      }
      for (int line = 0; line < 6; ++line)
        ImGui::MenuItem(submenu_entry(kItems[i], line).c_str());
      if (i == 0) first_submenu = Rect(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
      ImGui::EndMenu();
    }
    ImGui::EndPopup();
  };
  const auto only_open = [&](int which) {
    for (std::size_t i = 0; i < kItems.size(); ++i)
      if (open[i] != (static_cast<int>(i) == which)) return false;
    return true;
  };

  h.move_mouse(ImVec2(5, 5));
  h.frames(2, draw);
  h.move_mouse(item[0].GetCenter());
  h.frames(3, draw);
  ASSERT_TRUE(only_open(0));
  // Inside the first submenu, over the second item of the menu.
  const ImVec2 over_second(item[1].Max.x - 4, item[1].GetCenter().y);
  ASSERT_TRUE(first_submenu.Contains(over_second)) << "the submenu does not cover the next item";
  h.move_mouse(over_second);
  h.frames(3, draw);
  ASSERT_TRUE(only_open(0));

  escape = true;
  h.frames(4, draw);
  EXPECT_TRUE(only_open(-1)) << "a neighbour opened under the resting pointer";

  h.move_mouse(ImVec2(over_second.x - 1, over_second.y));
  h.frames(3, draw);
  EXPECT_TRUE(only_open(1)) << "the pointer moved on the second item";

  // Escape again with the pointer over the item of the submenu it closes; a click there, without
  // moving, opens it.
  escape = true;
  h.frames(4, draw);
  ASSERT_TRUE(only_open(-1));
  h.click(ImVec2(over_second.x - 1, over_second.y), draw);
  h.frames(2, draw);
  EXPECT_TRUE(only_open(1)) << "a click on the item opens it";
}

}  // namespace
}  // namespace mardelion::ui
