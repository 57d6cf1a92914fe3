#pragma once
// The value graph: a line over a faint fill, newest value on the right edge.

#include <cstddef>
#include <span>
#include <vector>

#include "widgets/response.hpp"

namespace mardelion::ui {

// Where the values sit in rect: one point per value, oldest first; empty when there are fewer
// than 2 values or the top of the scale is not above 0. Values above the top sit on the top
// edge, negative (and NaN) values on the bottom.
std::vector<ImVec2> graph_points(const Rect& rect, std::span<const float> values,
                                 std::size_t point_count, float top);

// The fill colour under the line: each channel, alpha included, × 0.16.
ImU32 graph_fill_color(ImU32 color);

// Draws in rect (clipped to rect grown by 1); with grid, lines at 25, 50 and 75 % of the height.
// It does not sense the pointer.
void paint_graph(const Rect& rect, std::span<const float> values, std::size_t point_count,
                 float top, ImU32 color, bool grid);

// A graph over the whole available width and the given height, with the grid.
Response graph_widget(float height, std::span<const float> values, std::size_t point_count,
                      float top, ImU32 color);

}  // namespace mardelion::ui
