/*
 * Lays out and draws sortable tables. column_slots turns column specs into offsets and widths, and
 * column_cells turns those into cell rectangles per row, pinning the first column when scrolled
 * sideways. table_row and table_header add rows and a clickable header to the current window.
 * ScrollTable puts the rows in a child window with both scroll bars. Its constructor senses title
 * clicks using last frame's horizontal scroll, read from state storage. Its destructor ends the
 * child, stores this frame's scroll, paints the header with it and turns a sideways wheel over the
 * header into row scrolling.
 */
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
// When a table overflows, its first column is capped at 40 % of the view width, but never below
// 100 points.
constexpr float kFirstColumnShare = 0.4f;
constexpr float kFirstColumnLeast = 100;

// Rows and the header follow each other without the usual gap between items.
Rect allocate_row(float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const Rect rect(pos, ImVec2(pos.x + width, pos.y + height));
  // Zero vertical spacing during ItemSize only makes the cursor advance by exactly height, so
  // consecutive rows touch.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::ItemSize(rect.GetSize());
  ImGui::PopStyleVar();
  return rect;
}

// Allocates the row and lays its cells out against the visible part of the window. A row in view
// also senses the pointer and paints its background.
TableRow table_row_with_id(std::span<const ColumnSpec> columns, ImGuiID id, float height,
                           bool selected, bool odd) {
  TableRow row;
  const Rect rect = allocate_row(height);
  // The view the row is seen through: the window's inner width, its left edge where the
  // window's content starts when not scrolled.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // rect.Min.x already includes the negative scroll. Adding Scroll.x back gives the view's left
  // edge: content starting at 10 and scrolled by 50 puts the row at -40 and the view left at 10.
  const float view_left = rect.Min.x + window->Scroll.x;
  const float view_right =
      std::min(window->InnerRect.Max.x - window->WindowPadding.x, window->WorkRect.Max.x + window->Scroll.x);
  // Cells are computed even for rows out of view, so the caller always gets one rect per column.
  row.cells = column_cells(columns, rect, view_left, std::max(view_right - view_left, 1.0f));
  if (!ImGui::ItemAdd(rect, id)) {
    row.response.rect = rect;
    row.response.id = id;
    return row;  // scrolled out of view: nothing to draw or sense
  }
  row.response = item_response(rect, id, true);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Only one fill is drawn: selected wins over hovered, and hovered wins over the odd-row stripe.
  // The stripe alone is square-cornered.
  if (selected)
    draw->AddRectFilled(rect.Min, rect.Max, kSelectedFill, kRowRounding);
  else if (row.response.hovered)
    draw->AddRectFilled(rect.Min, rect.Max, kHoveredRowFill, kRowRounding);
  else if (odd)
    draw->AddRectFilled(rect.Min, rect.Max, kOddRowFill);
  return row;
}

}  // namespace

// Columns go left to right from 0. A positive width is fixed; any other width is flexible and
// takes an equal share of what the fixed ones leave. That share never falls below the column's own
// least, or kMinFlexibleWidth when least is not positive.
std::vector<ColumnSlot> column_slots(std::span<const ColumnSpec> columns, float view_width) {
  auto lay_out = [&](std::optional<float> first_width) {
    float fixed = 0;
    int flexible = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const float width = i == 0 && first_width ? *first_width : columns[i].width;
      if (width > 0)
        fixed += width;
      else
        ++flexible;
    }
    // The max with 1 avoids a zero divisor when nothing is flexible. For example, a view of 500
    // with fixed 100 and 150 and two flexible columns gives 125 each. A negative share makes each
    // flexible column fall back to its least.
    const float share = (view_width - fixed) / static_cast<float>(std::max(flexible, 1));
    std::vector<ColumnSlot> slots;
    slots.reserve(columns.size());
    float left = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const float given = i == 0 && first_width ? *first_width : columns[i].width;
      const float width = given > 0 ? given : std::max(share, columns[i].least > 0 ? columns[i].least : kMinFlexibleWidth);
      slots.push_back({left, width});
      left += width;
    }
    return slots;
  };
  std::vector<ColumnSlot> slots = lay_out(std::nullopt);
  // Half a point of tolerance keeps rounding from counting an exact fit as overflow; a table that
  // fits is returned as first laid out.
  if (slots.empty() || !(slots.back().left + slots.back().width > view_width + 0.5f)) return slots;
  // Too wide for the view: it scrolls sideways, and the first column, kept in view, leaves room.
  const float kept = std::max(view_width * kFirstColumnShare, kFirstColumnLeast);
  // Only a first column wider than the cap is laid out again, for example at 120 in a 300-point
  // view, which widens the flexible share. A flexible first column is then fixed at the cap.
  if (slots.front().width > kept) slots = lay_out(kept);
  return slots;
}

// The right edge of the last slot, which is the full table width, or 0 with no columns.
float table_width(std::span<const ColumnSpec> columns, float view_width) {
  const auto slots = column_slots(columns, view_width);
  return slots.empty() ? 0.0f : slots.back().left + slots.back().width;
}

std::vector<Rect> column_cells(std::span<const ColumnSpec> columns, const Rect& row, float view_left, float view_width) {
  std::vector<Rect> cells;
  cells.reserve(columns.size());
  for (const auto& slot : column_slots(columns, view_width)) {
    const float left = row.Min.x + slot.left;
    cells.emplace_back(ImVec2(left + kCellInset, row.Min.y), ImVec2(left + slot.width - kCellInset, row.Max.y));
  }
  // shift is how far the view's left edge lies right of the row's start; only a positive shift,
  // meaning scrolled right, pins the first column.
  const float shift = view_left - row.Min.x;
  if (cells.empty() || !(shift > 0)) return cells;
  // Scrolled sideways: the first column stays at the view's left edge, over the others.
  cells[0].Min.x += shift;
  // For example, scrolled by 50, the first cell moves 50 right and lies over what would have been
  // shown there.
  cells[0].Max.x += shift;
  const float covered = cells[0].Max.x + kCellInset;
  for (std::size_t i = 1; i < cells.size(); ++i) {
    // Each later cell starts no sooner than an inset past the pinned column. A cell it fully
    // covers collapses to zero width instead of turning inverted.
    cells[i].Min.x = std::max(cells[i].Min.x, covered + kCellInset);
    if (cells[i].Max.x < cells[i].Min.x) cells[i].Max.x = cells[i].Min.x;
  }
  return cells;
}

// With the row itself as the view the shift is 0, so nothing is pinned.
std::vector<Rect> column_cells(std::span<const ColumnSpec> columns, const Rect& row) {
  return column_cells(columns, row, row.Min.x, row.GetWidth());
}

// Clicking the sorted column flips its direction. Another column becomes the sort key, descending
// first when numeric and ascending otherwise. An index past the columns is ignored.
void sort_by_click(std::span<const ColumnSpec> columns, std::size_t column, SortState& sort) {
  if (column >= columns.size()) return;
  if (sort.column == column) {
    sort.descending = !sort.descending;
  } else {
    sort.column = column;
    sort.descending = columns[column].numeric;
  }
}

namespace {

// The header's cells as laid out in `view` with that scroll.
std::vector<Rect> header_cells(std::span<const ColumnSpec> columns, const Rect& view, float scroll_x) {
  const float view_width = std::max(view.GetWidth(), 1.0f);
  // The row is shifted left by the scroll and sized to the whole table, so titles pin and line up
  // exactly as the rows' cells do.
  const Rect row(ImVec2(view.Min.x - scroll_x, view.Min.y),
                 ImVec2(view.Min.x - scroll_x + table_width(columns, view_width), view.Max.y));
  return column_cells(columns, row, view.Min.x, view_width);
}

// The titles take clicks where they were shown (the part of each in view); returns which one
// is under the pointer.
std::vector<bool> header_clicks(std::span<const ColumnSpec> columns, SortState& sort, const Rect& view, float scroll_x) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  std::vector<bool> hovered(columns.size(), false);
  const std::vector<Rect> cells = header_cells(columns, view, scroll_x);
  ImGui::PushClipRect(view.Min, view.Max, true);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    Rect cell = cells[i];
    // Each cell is clipped to the pushed view, so a title takes clicks only on its visible part;
    // one clipped to nothing is skipped.
    cell.ClipWithFull(window->ClipRect);
    if (!(cell.GetWidth() > 0 && cell.GetHeight() > 0)) continue;
    const ImGuiID id = window->GetID(columns[i].name.data(), columns[i].name.data() + columns[i].name.size());
    if (!ImGui::ItemAdd(cell, id)) continue;
    bool over = false, held = false;
    // A completed click on a title changes the sort at once, before the rows are sorted and drawn.
    if (ImGui::ButtonBehavior(cell, id, &over, &held, ImGuiButtonFlags_MouseButtonLeft)) sort_by_click(columns, i, sort);
    hovered[i] = over;
  }
  ImGui::PopClipRect();
  return hovered;
}

void header_paint(std::span<const ColumnSpec> columns, const SortState& sort, const Rect& view, float scroll_x,
                  const std::vector<bool>& hovered) {
  const std::vector<Rect> cells = header_cells(columns, view, scroll_x);
  ImGui::PushClipRect(view.Min, view.Max, true);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnSpec& column = columns[i];
    const bool sorted = sort.column == i;
    std::string label(column.name);
    if (sorted) label += sort.descending ? " ▼" : " ▲";
    // The sorted title and a hovered title use the full text colour; the others are muted.
    const ImU32 color = (sorted || hovered[i]) ? theme::kText.u32() : theme::kMutedText.u32();
    cell_text(cells[i], {column.numeric ? HAlign::Right : HAlign::Left, VAlign::Center}, label,
              FontSpec{theme::FontFamily::Proportional, theme::kSmallTextSize}, color);
  }
  ImGui::PopClipRect();
  // A 1-point separator along the header's bottom, drawn after the clip is popped.
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(view.Min.x, view.Max.y - 1), view.Max, theme::kSeparator.u32());
}

}  // namespace

// Sensing comes first, so a click's new sort shows in this frame's painting.
void table_header_in(std::span<const ColumnSpec> columns, SortState& sort, const Rect& view, float scroll_x) {
  if (ImGui::GetCurrentWindow()->SkipItems) return;
  const std::vector<bool> hovered = header_clicks(columns, sort, view, scroll_x);
  header_paint(columns, sort, view, scroll_x, hovered);
}

void table_header(std::span<const ColumnSpec> columns, SortState& sort) {
  if (ImGui::GetCurrentWindow()->SkipItems) return;
  const Rect rect = allocate_row(kHeaderHeight);
  // The header row is registered with id 0, taking layout space without interaction; each title
  // gets its own id.
  ImGui::ItemAdd(rect, 0);
  // A scroll of 0: this header does not scroll sideways.
  table_header_in(columns, sort, rect, 0);
}

TableRow table_row(std::span<const ColumnSpec> columns, std::uint64_t key, float height,
                   bool selected, bool odd) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  // The low and then the high 32 bits are pushed as two ints, so the high half of the key also
  // shapes the id.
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
  // A string key is hashed whole, including when it is empty.
  ImGui::PushID(key.data(), key.data() + key.size());
  const ImGuiID id = window->GetID("##row");
  ImGui::PopID();
  return table_row_with_id(columns, id, height, selected, odd);
}

void table_row_gap() {
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 0));
  // Adds exactly ItemSpacing.y of vertical space, with no spacing after it.
  ImGui::ItemSize(ImVec2(0, spacing.y));
  ImGui::PopStyleVar();
}

// The distance from one row's top to the next when rows are separated by table_row_gap.
float table_row_pitch(float height) { return height + ImGui::GetStyle().ItemSpacing.y; }

bool pointer_on_space_left() {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The test ignores clipping and covers the area from the cursor to the end of the available
  // region, so the pointer counts as resting anywhere over the space the list may fill.
  return ImGui::IsMouseHoveringRect(top, ImVec2(top.x + avail.x, top.y + avail.y), false);
}

}  // namespace mardelion::ui

namespace mardelion::ui {

// Opens the table at the cursor. Header clicks are sensed here, a Dummy reserves the header, and
// the child holding the rows begins. The destructor must run in the same window and frame.
ScrollTable::ScrollTable(const char* id, std::span<const ColumnSpec> columns, SortState& sort,
                         const ScrollTableOptions& options)
    : columns_(columns), sort_(sort) {
  header_at_ = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The rows' area always keeps its vertical scroll bar: the header leaves the same room.
  view_width_ = std::max(width - ImGui::GetStyle().ScrollbarSize, 1.0f);
  // A click on a title acts where the titles were shown, before the rows are drawn; they are
  // painted once the rows have taken this frame's scroll.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGui::PushID(id);
  // The scroll key lives in the enclosing window's storage, scoped by the table id, because the
  // header is drawn outside the child whose scroll it mirrors.
  scroll_key_ = ImGui::GetID("defilement-lateral");
  ImGui::PopID();
  const Rect view(header_at_, ImVec2(header_at_.x + view_width_, header_at_.y + kHeaderHeight));
  // The scroll from last frame is used, or 0 on the first frame, because the rows have not
  // scrolled yet this frame.
  hovered_ = header_clicks(columns, sort, view, storage->GetFloat(scroll_key_, 0));
  // Sensing moved nothing; the cursor returns to the header's top so the Dummy reserves the
  // header's full width and height.
  ImGui::SetCursorScreenPos(header_at_);
  ImGui::Dummy(ImVec2(width, kHeaderHeight));
  const float height = rest_height(options.min_height, options.reserve_below);
  const float wide = table_width(columns, view_width_);
  // A content width is given only when the table overflows, which lets the horizontal scroll bar
  // appear. 0 keeps ImGui's automatic width.
  ImGui::SetNextWindowContentSize(ImVec2(wide > view_width_ + 0.5f ? wide : 0.0f, options.content_height));
  // -1 leaves the horizontal scroll alone and sets only the vertical one.
  if (options.scroll_y) ImGui::SetNextWindowScroll(ImVec2(-1, *options.scroll_y));
  open_ = ImGui::BeginChild(id, ImVec2(width, height), false,
                           ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_HorizontalScrollbar);
  // The child window is kept for the destructor, which reads its scroll after EndChild.
  rows_ = ImGui::GetCurrentWindow();
}

ScrollTable::~ScrollTable() {
  const float scroll_x = rows_->Scroll.x;
  const ImVec2 wheel_at = ImGui::GetIO().MousePos;
  ImGui::EndChild();
  const Rect view(header_at_, ImVec2(header_at_.x + view_width_, header_at_.y + kHeaderHeight));
  // Stored for the next frame's header_clicks.
  ImGui::GetStateStorage()->SetFloat(scroll_key_, scroll_x);
  // Painted after the rows, so the titles match this frame's scroll.
  header_paint(columns_, sort_, view, scroll_x, hovered_);
  // The wheel over the header moves the rows sideways (Shift held, or a sideways wheel).
  const ImGuiIO& io = ImGui::GetIO();
  // A horizontal wheel wins; otherwise the vertical wheel counts only with Shift held.
  const float sideways = io.MouseWheelH != 0 ? io.MouseWheelH : (io.KeyShift ? io.MouseWheel : 0.0f);
  // This applies only when the rows can scroll sideways and the pointer is over the header. One
  // notch with a 16-point font moves 80 points, and a positive value lowers the scroll.
  if (sideways != 0 && rows_->ScrollMax.x > 0 && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
      view.Contains(wheel_at))
    ImGui::SetScrollX(rows_, rows_->Scroll.x - sideways * ImGui::GetFontSize() * 5);
}

// The available height below the cursor less below, but never under least. For example, 400
// available, 30 below and least 100 gives 370.
float rest_height(float least, float below) {
  const float left = ImGui::GetContentRegionAvail().y - below;
  return left > least ? left : least;
}

}  // namespace mardelion::ui
