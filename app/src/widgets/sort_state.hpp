#pragma once
// A table's sort column and direction: what the table header changes on a click and what each
// page keeps between frames; and how two cells of the sorted column compare.

#include <cstddef>

#include "cell_order.hpp"

namespace mardelion::ui {

struct SortState {
  std::size_t column = 0;
  bool descending = false;
  friend bool operator==(const SortState&, const SortState&) = default;
};

// The one order of figures that may be unknown, shared with the lists the core sorts.
using mardelion::CellOrder;
using mardelion::compare_cells;

}  // namespace mardelion::ui
