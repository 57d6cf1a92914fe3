#pragma once
// Header pieces several pages draw the same way: the title beside a row of controls, and the
// fixed header of a table whose rows scroll under it.

#include <span>
#include <string_view>

#include "widgets/table.hpp"

namespace mardelion {

// The page title centred on a row of controls one frame high; the cursor is then on the same
// line, 10 after the title, at the row's top, which is returned.
float heading_beside_controls(std::string_view title);

// The table header in a child window of this id above the rows' own child. The rows always keep
// room for their vertical scroll bar and the header leaves the same room, so the columns of
// both line up. A click on a title changes `sort` for the next frame.
void pinned_table_header(const char* id, std::span<const ui::ColumnSpec> columns, ui::SortState& sort);

}  // namespace mardelion
