#pragma once
// The history series the Perf. page plots and the graph cards' hover read-out: which samples a
// time span shows, and which value lies under the pointer. Pure functions, no drawing.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/history_model.hpp"

namespace mardelion {

// The input of one graph, rebuilt every frame.
struct GraphData {
  std::vector<float> values;  // oldest first, at most `points`
  std::size_t points = 60;    // sample positions across the graph's width
  float max = 100;            // the value at the top edge
};

using SampleAccessor = float (*)(const HistorySample&);

float cpu_of_sample(const HistorySample& sample);
float memory_of_sample(const HistorySample& sample);
float network_of_sample(const HistorySample& sample);
float gpu_of_sample(const HistorySample& sample);

// Sample positions of a span: 0 → 60 (per second), 1 → 600 (per second), else 1440 (per minute).
std::size_t window_points(std::size_t window);

// The newest min(N, ring size) values of the span's ring through the accessor, oldest first;
// `points` is N and `max` is left at 100.
GraphData window_series(const HistoryModel& history, std::size_t window, SampleAccessor accessor);

// The network scale: 125000 bytes/s (1 Mb/s) or the largest value, NaN skipped.
float network_top(const std::vector<float>& values);
inline constexpr float kNetworkMinTop = 125'000;

// The value under the pointer of a graph whose right edge is `right` and width `width`.
struct HoverPick {
  std::size_t index = 0;  // into the values
  float line_x = 0;       // where the vertical marker goes
};
// k = (right − x) / step rounded half away from zero (so half-way picks the older value);
// nothing left of the oldest value, for an empty list or a graph without width.
std::optional<HoverPick> hover_pick(float right, float width, float pointer_x, std::size_t points,
                                    std::size_t value_count);

// A rate when the graph's top is above 100 (only the network graph), else a percentage.
std::string hover_text(float value, float max);

}  // namespace mardelion
