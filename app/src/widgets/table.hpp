#pragma once
// Table pieces shared by every page: the header that sorts, the striped rows, the cell layout.
//
//   ui::table_header(kColumns, page.sort);
//   for (std::size_t i = 0; i < rows.size(); ++i) {
//     auto row = ui::table_row(kColumns, rows[i].pid, 26, rows[i].pid == selected, i % 2 == 1);
//     ui::cell_text_13(row.cells[0], false, rows[i].name, theme::kText.u32());
//   }

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "widgets/response.hpp"
#include "widgets/sort_state.hpp"

namespace mardelion::ui {

struct ColumnSpec {
  std::string_view name;  // header text, e.g. "NOM"
  float width = 0;        // fixed width; 0 = a flexible share of the rest, at least 150
  bool numeric = false;   // right-aligned, first sorted descending
  float least = 0;        // a flexible column's least width when not 150
};

struct TableRow {
  Response response;
  std::vector<Rect> cells;  // one per column, in column order
};

inline constexpr float kHeaderHeight = 28;
inline constexpr float kCellInset = 6;
inline constexpr float kMinFlexibleWidth = 150;

struct ColumnSlot {
  float left = 0;  // from the row's left edge
  float width = 0;
};

// Where each column sits in a table shown view_width wide. Flexible columns share what the fixed
// ones leave, at least 150 each; a table that is still wider than the view scrolls sideways,
// and its first column (the one that names the row, kept in view) then takes at most
// max(40 % of the view, 100), so that the other columns keep room beside it.
std::vector<ColumnSlot> column_slots(std::span<const ColumnSpec> columns, float view_width);

// The width of the table laid out by column_slots.
float table_width(std::span<const ColumnSpec> columns, float view_width);

// The cell rectangles of a row laid out for a view view_width wide: each slot inset by 6 on
// both sides, over the row's height. When the row starts left of view_left (scrolled
// sideways), the first cell stays at the view's left edge and the others give up what lies
// under it: a cell wholly under it has no width left (nothing of it is shown).
std::vector<Rect> column_cells(std::span<const ColumnSpec> columns, const Rect& row, float view_left,
                               float view_width);
// A row that starts at the view's left edge and is as wide as the view.
std::vector<Rect> column_cells(std::span<const ColumnSpec> columns, const Rect& row);

// Whether a cell shows at least `width` of itself (a switch, a graph drawn in it).
inline bool cell_shows(const Rect& cell, float width) { return cell.GetWidth() >= width; }

// A click on column: the sort column flips; another column becomes the sort column,
// descending when numeric.
void sort_by_click(std::span<const ColumnSpec> columns, std::size_t column, SortState& sort);

// The header over the available width at the cursor.
void table_header(std::span<const ColumnSpec> columns, SortState& sort);
// The header in `view` (its visible part, 28 high) of a table scrolled sideways by scroll_x.
void table_header_in(std::span<const ColumnSpec> columns, SortState& sort, const Rect& view, float scroll_x);

// The row's identity comes from its item (PID, session id, or name), never its position, so a
// menu opened on a row stays with it when the table is re-sorted.
TableRow table_row(std::span<const ColumnSpec> columns, std::uint64_t key, float height,
                   bool selected, bool odd);
TableRow table_row(std::span<const ColumnSpec> columns, std::string_view key, float height,
                   bool selected, bool odd);

// The style's vertical item spacing after a row, outside its highlight. Rows followed by it
// stand table_row_pitch(height) apart: the step a list clipper counts.
void table_row_gap();
float table_row_pitch(float height);

struct ScrollTableOptions {
  float min_height = 0;      // the rows' area keeps at least this height (the page scrolls)
  float reserve_below = 0;   // height left under the rows' area for what follows it
  float content_height = 0;  // the rows' whole height when known before they are drawn
  std::optional<float> scroll_y;  // where the rows' area scrolls to in this frame
};

// A table whose header stays above its rows: the rows scroll down under it in an area that
// keeps its vertical scroll bar in view; a table wider than the area scrolls sideways, header
// and rows together, with its first column kept at the left edge. Rows are drawn with
// table_row while open() (under a list clipper); the header is drawn when the table ends,
// with the scroll its rows have in this frame, so the two never part.
//
//   { ui::ScrollTable table("services", kServiceColumns, sort, {.min_height = 120});
//     if (table.open()) { ImGuiListClipper clipper; ... } }
class ScrollTable {
 public:
  ScrollTable(const char* id, std::span<const ColumnSpec> columns, SortState& sort,
              const ScrollTableOptions& options = {});
  ~ScrollTable();
  ScrollTable(const ScrollTable&) = delete;
  ScrollTable& operator=(const ScrollTable&) = delete;

  bool open() const { return open_; }

 private:
  std::span<const ColumnSpec> columns_;
  SortState& sort_;
  ImVec2 header_at_;
  float view_width_ = 0;
  bool open_ = false;
  ImGuiWindow* rows_ = nullptr;
  ImGuiID scroll_key_ = 0;     // where the scroll shown last frame is kept
  std::vector<bool> hovered_;  // the title under the pointer
};

// The height an area that fills the rest of the page takes: what is left, less `below`, but at
// least `least` (the page then scrolls to show all of it).
float rest_height(float least, float below = 0);

// Whether the pointer rests on the space left from the cursor down and right: where the table
// drawn next stands, whose rows must not move under it.
bool pointer_on_space_left();

}  // namespace mardelion::ui
