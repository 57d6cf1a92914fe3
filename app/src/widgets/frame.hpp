#pragma once
// A frame (fill, 1-point border, rounded corners, inner margin) around content of unknown
// height, across the whole available width: a Card of that style, whose content also gets the
// inner width as its item width. Frames may be nested.
//
//   ui::framed(theme::kCardFill, theme::kSeparator, 12, 10, [&](float inner_width) { ... });

#include <imgui.h>

#include "theme/palette.hpp"
#include "widgets/card.hpp"
#include "widgets/response.hpp"

namespace mardelion::ui {

// Draws body(inner width) inside the frame; returns the frame's outer rectangle.
template <class Body>
Rect framed(theme::Rgb fill, theme::Rgb border, float margin, float rounding, Body body) {
  const float width = ImGui::GetContentRegionAvail().x > 1 ? ImGui::GetContentRegionAvail().x : 1.0f;
  const float inner = width - 2 * margin > 1 ? width - 2 * margin : 1.0f;
  {
    Card card(width, CardStyle{fill.u32(), border.u32(), margin, rounding});
    ImGui::PushItemWidth(inner);
    body(inner);
    ImGui::PopItemWidth();
  }
  // The card ends with one item over the whole frame.
  return Rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

}  // namespace mardelion::ui
