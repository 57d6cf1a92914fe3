/*
 * Places a page title vertically centred on a row of controls and draws a table header pinned in
 * its own child window. Both leave the ImGui cursor where the following items continue.
 */
#include "pages/page_header.hpp"

#include <imgui.h>

#include <algorithm>

#include "theme/theme.hpp"
#include "widgets/controls.hpp"

namespace mardelion {

float heading_beside_controls(std::string_view title) {
  const float top = ImGui::GetCursorPosY();
  const float row_height = ImGui::GetFrameHeight();
  // The heading's height is derived from the body line height by the ratio of the two font sizes.
  // The max(0, …) stops a heading taller than the row from starting above the row's top.
  const float heading_height = ImGui::GetTextLineHeight() * theme::kHeadingSize / theme::kBodyTextSize;
  ImGui::SetCursorPosY(top + std::max(0.0f, (row_height - heading_height) / 2));
  ui::page_heading(title);
  ImGui::SameLine(0, 10);
  ImGui::SetCursorPosY(top);
  return top;
}

void pinned_table_header(const char* id, std::span<const ui::ColumnSpec> columns, ui::SortState& sort) {
  const float scrollbar = ImGui::GetStyle().ScrollbarSize;
  // A size of 0 would make ImGui fill the remaining space, so the width is kept at least 1.
  // EndChild follows whether or not BeginChild returned true.
  if (ImGui::BeginChild(id, ImVec2(std::max(ImGui::GetContentRegionAvail().x - scrollbar, 1.0f), ui::kHeaderHeight), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
    ui::table_header(columns, sort);
  ImGui::EndChild();
}

}  // namespace mardelion
