/*
 * Builds one frame's pointer report for an item already added. A clickable item with a nonzero id
 * goes through ImGui's button behaviour for click, hover and focus; any other item gets only a
 * hover test. pointer_away blanks the pointer for the rest of the frame.
 */
#include "widgets/response.hpp"

#include <cfloat>

namespace mardelion::ui {

Response item_response(const Rect& rect, ImGuiID id, bool clickable) {
  Response r;
  r.rect = rect;
  r.id = id;
  ImGuiContext& g = *GImGui;
  if (clickable && id != 0) {
    bool hovered = false, held = false;
    r.clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    r.hovered = hovered;
    // Focus counts only while navigation highlighting is shown, so an item under keyboard focus is
    // not reported focused after mouse use hides the highlight.
    r.has_focus = g.NavId == id && !g.NavDisableHighlight;
  } else {
    r.hovered = ImGui::ItemHoverable(rect, id);
  }
  if (r.hovered) {
    r.secondary_clicked = ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    r.double_clicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  }
  return r;
}

void pointer_away() {
  ImGuiContext& g = *GImGui;
  // A pointer at -FLT_MAX lies outside every rectangle, so each later hover test this frame fails.
  g.IO.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  g.HoveredWindow = nullptr;
  g.HoveredWindowUnderMovingWindow = nullptr;
}

}  // namespace mardelion::ui
