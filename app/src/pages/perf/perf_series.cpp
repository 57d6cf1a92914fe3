/*
 * Cuts the history rings into the samples one time span shows and maps the pointer over a graph to
 * one of those samples. window_series reads the per-second ring for spans 0 and 1 and the
 * per-minute ring for any other span, keeps at most window_points values through the accessor, and
 * sets `points` to that count. The graph cards then pass the same value list to hover_pick and
 * hover_text.
 */
#include "pages/perf/perf_series.hpp"

#include <algorithm>
#include <cmath>

#include "theme/format.hpp"

namespace mardelion {

float cpu_of_sample(const HistorySample& sample) { return sample.cpu; }
float memory_of_sample(const HistorySample& sample) { return sample.memory; }
float network_of_sample(const HistorySample& sample) { return sample.network; }
float gpu_of_sample(const HistorySample& sample) { return sample.gpu; }

std::size_t window_points(std::size_t window) {
  if (window == 0) return 60;
  if (window == 1) return 600;
  return 1440;
}

GraphData window_series(const HistoryModel& history, std::size_t window, SampleAccessor accessor) {
  const auto& ring = window <= 1 ? history.per_second : history.per_minute;
  const std::size_t n = window_points(window);
  // Example: a 700-sample ring and span 0 give n = 60 and skip = 640, so only the newest 60
  // remain. A 40-sample ring gives skip = 0 and 40 values, while `points` stays 60.
  const std::size_t skip = ring.size() > n ? ring.size() - n : 0;
  GraphData data;
  data.points = n;
  data.values.reserve(ring.size() - skip);
  for (auto it = ring.begin() + static_cast<std::ptrdiff_t>(skip); it != ring.end(); ++it)
    data.values.push_back(accessor(*it));
  return data;
}

float network_top(const std::vector<float>& values) {
  float top = kNetworkMinTop;
  for (const float v : values)
    if (v > top) top = v;  // NaN compares false and is skipped
  return top;
}

std::optional<HoverPick> hover_pick(float right, float width, float pointer_x, std::size_t points,
                                    std::size_t value_count) {
  if (value_count == 0 || !(width > 0)) return std::nullopt;
  // `points` is raised to at least 2 so the divisor never reaches zero. Example: width 590 and 60
  // points give step = 10. A pointer 25 left of `right` gives 2.5, which rounds to 3, so the pick
  // is index value_count − 4 with the line at right − 30.
  const float step = width / static_cast<float>(std::max<std::size_t>(points, 2) - 1);
  const float position = std::round((right - pointer_x) / step);  // halves away from zero
  // A position past value_count − 1 lies left of the oldest value.
  if (std::isnan(position) || position > static_cast<float>(value_count - 1)) return std::nullopt;
  const std::size_t k = position > 0 ? static_cast<std::size_t>(position) : 0;  // right of the edge: 0
  return HoverPick{value_count - 1 - k, right - static_cast<float>(k) * step};
}

std::string hover_text(float value, float max) {
  return max > 100.0f ? format_bits_per_sec(value) : format_percent(value);
}

}  // namespace mardelion
