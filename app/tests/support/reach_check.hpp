#pragma once
// Whether the items a frame recorded (item_record.hpp) are within the user's reach: each one
// lies inside its window, or inside the part of it that scrolling can bring into view, and so
// on up to the window that stands in the display; none is cut by a clip rectangle pushed inside
// its window (a cell, an area); and no two visible items overlap, unless one lies wholly inside
// the other (a switch on a table row).

#include <functional>
#include <string>
#include <vector>

#include "support/item_record.hpp"

namespace mardelion::testing {

// Tells an item apart in a failure message (for instance by the texts drawn over it).
using DescribeItem = std::function<std::string(const ImRect&)>;

// One line per item out of reach, naming why.
std::vector<std::string> unreachable_items(const std::vector<RecordedItem>& items, ImVec2 display,
                                           const DescribeItem& describe);

// One line per pair of visible items that overlap.
std::vector<std::string> overlapping_items(const std::vector<RecordedItem>& items, const DescribeItem& describe);

// One line per window of its own (not a child) that this frame showed reaching past the display.
std::vector<std::string> windows_past_the_display(ImVec2 display);

// Every window that the user can scroll goes to the far end of its range on the next frame.
void scroll_every_window_to_end();

}  // namespace mardelion::testing
