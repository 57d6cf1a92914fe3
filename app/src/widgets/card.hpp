#pragma once
// The card frame the pages share: a filled, bordered, rounded box around content of any height.
// The content is drawn first on a front channel; the frame goes behind it once its height is
// known. Inside, the available width is the card's width less the margins.
//
//   { ui::Card card(ImGui::GetContentRegionAvail().x); ImGui::TextUnformatted("…"); }
//
// Each card has a splitter of its own, so other draw-list splits inside it are left alone.

#include <imgui.h>
#include <imgui_internal.h>

#include "theme/palette.hpp"

namespace mardelion::ui {

struct CardStyle {
  ImU32 fill = theme::kCardFill.u32();
  ImU32 border = theme::kSeparator.u32();
  float margin = 12;  // on all four sides
  float rounding = 10;
};

class Card {
 public:
  // A card `width` wide (at least 2 × margin) from the cursor.
  explicit Card(float width, const CardStyle& style = {});
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

 private:
  CardStyle style_;
  ImDrawListSplitter splitter_;
  ImDrawList* draw_ = nullptr;
  ImVec2 start_;
  float width_ = 0;
  float saved_work_max_x_ = 0;
  float saved_content_max_x_ = 0;
};

// Splits the available width into `count` equal columns separated by the item spacing and
// calls draw(index, width) with the cursor at the top of each; the cursor then moves below the
// tallest. Nothing is drawn for a count of 0.
template <class Draw>
void equal_columns(std::size_t count, Draw&& draw) {
  if (count == 0) return;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  float width = (avail - gap * static_cast<float>(count - 1)) / static_cast<float>(count);
  if (!(width > 0)) width = 0;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  float bottom = top.y;
  for (std::size_t i = 0; i < count; ++i) {
    ImGui::SetCursorScreenPos(ImVec2(top.x + static_cast<float>(i) * (width + gap), top.y));
    ImGui::BeginGroup();
    draw(i, width);
    ImGui::EndGroup();
    bottom = ImMax(bottom, ImGui::GetItemRectMax().y);
  }
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(ImMax(avail, 0.0f), bottom - top.y));
}

}  // namespace mardelion::ui
