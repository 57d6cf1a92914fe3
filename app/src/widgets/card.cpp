/*
 * Frames whatever is laid out while a Card lives. The constructor splits the draw list so that
 * content lands in channel 1, narrows the window's work and content rectangles to the card's inner
 * width, and opens a group inside the margin. The destructor closes the group, restores both
 * rectangles, draws the fill and border into channel 0 and reserves the whole card with a Dummy.
 */
#include "widgets/card.hpp"

namespace mardelion::ui {

Card::Card(float width, const CardStyle& style) : style_(style) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  draw_ = window->DrawList;
  start_ = window->DC.CursorPos;
  // With a margin of 12, a width of 10 becomes 24.
  width_ = width > 2 * style_.margin ? width : 2 * style_.margin;  // NaN too
  splitter_.Split(draw_, 2);
  splitter_.SetCurrentChannel(draw_, 1);
  // The content sees the card's inner width as the width available to it.
  saved_work_max_x_ = window->WorkRect.Max.x;
  saved_content_max_x_ = window->ContentRegionRect.Max.x;
  const float inner_right = start_.x + width_ - style_.margin;
  window->WorkRect.Max.x = inner_right;
  window->ContentRegionRect.Max.x = inner_right;
  ImGui::SetCursorScreenPos(ImVec2(start_.x + style_.margin, start_.y + style_.margin));
  ImGui::BeginGroup();
}

Card::~Card() {
  ImGui::EndGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->WorkRect.Max.x = saved_work_max_x_;
  window->ContentRegionRect.Max.x = saved_content_max_x_;
  // An empty card is still two margins high.
  const float bottom = ImMax(ImGui::GetItemRectMax().y, start_.y + style_.margin) + style_.margin;
  const ImVec2 end(start_.x + width_, bottom);
  // Channel 0 is merged first, so the fill lies beneath the content already drawn.
  splitter_.SetCurrentChannel(draw_, 0);
  draw_->AddRectFilled(start_, end, style_.fill, style_.rounding);
  draw_->AddRect(start_, end, style_.border, style_.rounding, 0, 1);
  splitter_.Merge(draw_);
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(width_, bottom - start_.y));
}

}  // namespace mardelion::ui
