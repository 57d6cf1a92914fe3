#pragma once
// How two figures compare where a list is sorted by them: the tables of the window, and the
// lists the report and the LAN document sort. One order for all of them: an unknown figure (an
// empty optional, shown "—") goes after every known one in both directions, as in a
// spreadsheet, so an ordinary user sorting by a figure that other users' processes keep to
// themselves sees the known ones first either way. Known figures follow their ascending order,
// turned over by a descending sort.

#include <compare>
#include <optional>
#include <type_traits>

namespace mardelion {

class CellOrder {
 public:
  explicit constexpr CellOrder(std::strong_ordering ascending) : ascending_(ascending) {}

  // Two figures of which at least one is unknown.
  static constexpr CellOrder unknown_last(bool a_known, bool b_known) {
    CellOrder order(std::strong_ordering::equal);
    order.unknown_ = b_known <=> a_known;
    return order;
  }

  // The order in a list sorted in this direction.
  constexpr std::strong_ordering in_direction(bool descending) const {
    if (unknown_ != 0) return unknown_;
    return descending ? 0 <=> ascending_ : ascending_;
  }

 private:
  std::strong_ordering ascending_;
  std::strong_ordering unknown_ = std::strong_ordering::equal;
};

// Floating-point figures follow the IEEE total order, which goes by the sign bit first: -0
// before +0, a NaN of positive sign after every number and one of negative sign (what 0/0
// gives on x86) before every number.
template <class T>
constexpr CellOrder compare_cells(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>)
    return CellOrder(std::strong_order(a, b));
  else
    return CellOrder(a <=> b);
}

template <class T>
constexpr CellOrder compare_cells(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return compare_cells(*a, *b);
  return CellOrder::unknown_last(a.has_value(), b.has_value());
}

// Whether `a` comes first in a list sorted by this figure, largest first.
template <class T>
constexpr bool larger_first(const T& a, const T& b) {
  return compare_cells(a, b).in_direction(true) < 0;
}

}  // namespace mardelion
