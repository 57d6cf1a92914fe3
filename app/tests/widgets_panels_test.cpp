#include <gtest/gtest.h>

#include "support/imgui_harness.hpp"
#include "theme/palette.hpp"
#include "widgets/panels.hpp"

namespace mardelion::ui {
namespace {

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

}  // namespace
}  // namespace mardelion::ui
