#pragma once
// A table's sort column and direction: what the table header changes on a click and what each
// page keeps between frames.

#include <cstddef>

namespace mardelion::ui {

struct SortState {
  std::size_t column = 0;
  bool descending = false;
  friend bool operator==(const SortState&, const SortState&) = default;
};

}  // namespace mardelion::ui
