#pragma once
// A frame (fill, 1-point border, rounded corners, inner margin) around content of unknown
// height, across the whole available width: the content is drawn first on the front layer,
// then the frame behind it around its bounds. Frames may be nested.
//
//   ui::framed(theme::kCardFill, theme::kSeparator, 12, 10, [&](float inner_width) { ... });

#include <imgui.h>
#include <imgui_internal.h>

#include "theme/palette.hpp"
#include "widgets/response.hpp"

namespace mardelion::ui {

// Draws body(inner width) inside the frame; returns the frame's outer rectangle.
template <class Body>
Rect framed(theme::Rgb fill, theme::Rgb border, float margin, float rounding, Body body) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x > 1 ? ImGui::GetContentRegionAvail().x : 1.0f;
  const float inner = width - 2 * margin > 1 ? width - 2 * margin : 1.0f;
  ImDrawListSplitter layers;
  layers.Split(draw, 2);
  layers.SetCurrentChannel(draw, 1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  // Wrapped text, headers and full-width widgets end at the inner margin, not at the window's edge.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float work_right = window->WorkRect.Max.x;
  const float content_right = window->ContentRegionRect.Max.x;
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = start.x + margin + inner;
  ImGui::BeginGroup();
  ImGui::PushItemWidth(inner);
  body(inner);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  window->WorkRect.Max.x = work_right;
  window->ContentRegionRect.Max.x = content_right;
  const float bottom = ImGui::GetItemRectMax().y + margin;
  layers.SetCurrentChannel(draw, 0);
  draw->AddRectFilled(start, ImVec2(start.x + width, bottom), fill.u32(), rounding);
  draw->AddRect(start, ImVec2(start.x + width, bottom), border.u32(), rounding, 0, 1);
  layers.Merge(draw);
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
  return Rect(start, ImVec2(start.x + width, bottom));
}

}  // namespace mardelion::ui
