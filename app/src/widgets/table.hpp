#pragma once
// Table pieces shared by every page: the header that sorts, the striped rows, the cell layout.
//
//   ui::table_header(kColumns, page.sort);
//   for (std::size_t i = 0; i < rows.size(); ++i) {
//     auto row = ui::table_row(kColumns, rows[i].pid, 26, rows[i].pid == selected, i % 2 == 1);
//     ui::cell_text_13(row.cells[0], false, rows[i].name, theme::kText.u32());
//   }

#include <cstdint>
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

// Where each column sits in a row of that width.
std::vector<ColumnSlot> column_slots(std::span<const ColumnSpec> columns, float row_width);

// The cell rectangles of a row: each slot inset by 6 on both sides, over the row's height.
std::vector<Rect> column_cells(std::span<const ColumnSpec> columns, const Rect& row);

// A click on column: the sort column flips; another column becomes the sort column,
// descending when numeric.
void sort_by_click(std::span<const ColumnSpec> columns, std::size_t column, SortState& sort);

void table_header(std::span<const ColumnSpec> columns, SortState& sort);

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

// Whether the pointer rests on the space left from the cursor down and right: where the table
// drawn next stands, whose rows must not move under it.
bool pointer_on_space_left();

}  // namespace mardelion::ui
