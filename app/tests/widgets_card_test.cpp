// The card frame and the layouts the pages build with it: the card's inner width and its frame
// around content of any height, equal columns, and blocks that flow onto new lines.

#include <gtest/gtest.h>

#include "support/imgui_harness.hpp"
#include "widgets/card.hpp"
#include "widgets/controls.hpp"

namespace mardelion::ui {
namespace {

TEST(Card, FrameAroundTheContentWithItsMargins) {
  testing::ImGuiHarness h;
  float inner = 0;
  ImVec2 content_min, content_max;
  const CardStyle style{.fill = IM_COL32(1, 2, 3, 255), .border = IM_COL32(4, 5, 6, 255), .margin = 12};
  h.frame([&] {
    ImGui::SetCursorScreenPos(ImVec2(100, 50));
    {
      Card card(400, style);
      inner = ImGui::GetContentRegionAvail().x;
      ImGui::Dummy(ImVec2(50, 70));
      content_min = ImGui::GetItemRectMin();
      content_max = ImGui::GetItemRectMax();
    }
    ImGui::Dummy(ImVec2(1, 1));  // the next item goes below the card
    EXPECT_GE(ImGui::GetItemRectMin().y, 50 + 70 + 24);
    EXPECT_GT(ImGui::GetContentRegionAvail().x, 400);  // the width is given back
  });
  EXPECT_FLOAT_EQ(inner, 400 - 24);
  EXPECT_EQ(content_min.x, 112);
  EXPECT_EQ(content_min.y, 62);
  const auto fill = h.solid_bounds(style.fill);
  ASSERT_TRUE(fill);
  EXPECT_NEAR(fill->min.x, 100, 1);  // anti-aliased edges sit half a point inside
  EXPECT_NEAR(fill->max.x, 500, 1);
  EXPECT_NEAR(fill->max.y, content_max.y + 12, 1);
  EXPECT_TRUE(h.solid_bounds(style.border));
}

TEST(Card, ColumnsShareTheWidthAndFlowingBlocksWrap) {
  testing::ImGuiHarness h(ImVec2(400, 300));
  std::vector<float> widths, lefts;
  std::vector<float> block_tops;
  h.frame([&] {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    equal_columns(3, [&](std::size_t, float width) {
      widths.push_back(width);
      lefts.push_back(ImGui::GetCursorScreenPos().x);
    });
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_FLOAT_EQ(widths[0] * 3 + gap * 2, avail);
    EXPECT_FLOAT_EQ(lefts[2] - lefts[1], widths[0] + gap);

    FlowRow row(20);
    for (int i = 0; i < 4; ++i) {
      row.place(150);
      ImGui::Dummy(ImVec2(150, 30));
      block_tops.push_back(ImGui::GetItemRectMin().y);
    }
  });
  // Two blocks of 150 with a gap of 20 fit in 384 points, a third does not.
  EXPECT_EQ(block_tops[0], block_tops[1]);
  EXPECT_GT(block_tops[2], block_tops[1]);
  EXPECT_EQ(block_tops[2], block_tops[3]);
}

}  // namespace
}  // namespace mardelion::ui
