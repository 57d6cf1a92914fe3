#include "widgets/table.hpp"

#include <algorithm>
#include <string>

#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion::ui {

namespace {

constexpr ImU32 kSelectedFill = theme::Rgb{23, 42, 51}.u32();
constexpr ImU32 kHoveredRowFill = theme::Rgb{23, 28, 36}.u32();
constexpr ImU32 kOddRowFill = theme::Rgb{14, 17, 21}.u32();
constexpr float kRowRounding = 4;

// Rows and the header follow each other without the usual gap between items.
Rect allocate_row(float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const Rect rect(pos, ImVec2(pos.x + width, pos.y + height));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::ItemSize(rect.GetSize());
  ImGui::PopStyleVar();
  return rect;
}

TableRow table_row_with_id(std::span<const ColumnSpec> columns, ImGuiID id, float height,
                           bool selected, bool odd) {
  TableRow row;
  const Rect rect = allocate_row(height);
  row.cells = column_cells(columns, rect);
  if (!ImGui::ItemAdd(rect, id)) {
    row.response.rect = rect;
    row.response.id = id;
    return row;  // scrolled out of view: nothing to draw or sense
  }
  row.response = item_response(rect, id, true);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (selected)
    draw->AddRectFilled(rect.Min, rect.Max, kSelectedFill, kRowRounding);
  else if (row.response.hovered)
    draw->AddRectFilled(rect.Min, rect.Max, kHoveredRowFill, kRowRounding);
  else if (odd)
    draw->AddRectFilled(rect.Min, rect.Max, kOddRowFill);
  return row;
}

}  // namespace

std::vector<ColumnSlot> column_slots(std::span<const ColumnSpec> columns, float row_width) {
  float fixed = 0;
  int flexible = 0;
  for (const auto& c : columns) {
    if (c.width > 0)
      fixed += c.width;
    else
      ++flexible;
  }
  const float share = std::max((row_width - fixed) / static_cast<float>(std::max(flexible, 1)),
                               kMinFlexibleWidth);
  std::vector<ColumnSlot> slots;
  slots.reserve(columns.size());
  float left = 0;
  for (const auto& c : columns) {
    const float width = c.width > 0 ? c.width : share;
    slots.push_back({left, width});
    left += width;
  }
  return slots;
}

std::vector<Rect> column_cells(std::span<const ColumnSpec> columns, const Rect& row) {
  std::vector<Rect> cells;
  cells.reserve(columns.size());
  for (const auto& slot : column_slots(columns, row.GetWidth())) {
    const float left = row.Min.x + slot.left;
    cells.emplace_back(ImVec2(left + kCellInset, row.Min.y),
                       ImVec2(left + slot.width - kCellInset, row.Max.y));
  }
  return cells;
}

void sort_by_click(std::span<const ColumnSpec> columns, std::size_t column, SortState& sort) {
  if (column >= columns.size()) return;
  if (sort.column == column) {
    sort.descending = !sort.descending;
  } else {
    sort.column = column;
    sort.descending = columns[column].numeric;
  }
}

void table_header(std::span<const ColumnSpec> columns, SortState& sort) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const Rect rect = allocate_row(kHeaderHeight);
  ImGui::ItemAdd(rect, 0);
  const std::vector<Rect> cells = column_cells(columns, rect);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnSpec& column = columns[i];
    Rect cell = cells[i];
    cell.ClipWith(window->ClipRect);
    bool hovered = false;
    if (cell.GetWidth() > 0 && cell.GetHeight() > 0) {
      const ImGuiID id = window->GetID(column.name.data(), column.name.data() + column.name.size());
      if (ImGui::ItemAdd(cell, id)) {
        bool held = false;
        if (ImGui::ButtonBehavior(cell, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft))
          sort_by_click(columns, i, sort);
      }
    }
    const bool sorted = sort.column == i;
    std::string label(column.name);
    if (sorted) label += sort.descending ? " ▼" : " ▲";
    const ImU32 color = (sorted || hovered) ? theme::kText.u32() : theme::kMutedText.u32();
    cell_text(cells[i], {column.numeric ? HAlign::Right : HAlign::Left, VAlign::Center}, label,
              FontSpec{theme::FontFamily::Proportional, theme::kSmallTextSize}, color);
  }
  draw->AddRectFilled(ImVec2(rect.Min.x, rect.Max.y - 1), rect.Max, theme::kSeparator.u32());
}

TableRow table_row(std::span<const ColumnSpec> columns, std::uint64_t key, float height,
                   bool selected, bool odd) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  ImGui::PushID(static_cast<int>(key));
  ImGui::PushID(static_cast<int>(key >> 32));
  const ImGuiID id = window->GetID("##row");
  ImGui::PopID();
  ImGui::PopID();
  return table_row_with_id(columns, id, height, selected, odd);
}

TableRow table_row(std::span<const ColumnSpec> columns, std::string_view key, float height,
                   bool selected, bool odd) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  ImGui::PushID(key.data(), key.data() + key.size());
  const ImGuiID id = window->GetID("##row");
  ImGui::PopID();
  return table_row_with_id(columns, id, height, selected, odd);
}

void table_row_gap() {
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 0));
  ImGui::ItemSize(ImVec2(0, spacing.y));
  ImGui::PopStyleVar();
}

float table_row_pitch(float height) { return height + ImGui::GetStyle().ItemSpacing.y; }

bool pointer_on_space_left() {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  return ImGui::IsMouseHoveringRect(top, ImVec2(top.x + avail.x, top.y + avail.y), false);
}

}  // namespace mardelion::ui
