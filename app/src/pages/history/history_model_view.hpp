#pragma once
// What the Historique page shows, as values: the buckets of a window, the chart's geometry and
// colours, the selected bucket's texts and the application table's order and cells. Pure
// functions, no drawing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/history_model.hpp"
#include "theme/palette.hpp"
#include "widgets/sort_state.hpp"

namespace mardelion {

struct HistoryWindow {
  std::size_t samples_per_bucket;
  std::size_t max_buckets;
  uint64_t age_step_secs;
  std::string_view empty_text;
};

// 0: the last 10 minutes (per-second samples); any other value: 24 hours (per-minute samples).
const HistoryWindow& history_window(uint8_t window);
const std::deque<HistorySample>& history_series(const HistoryModel& history, uint8_t window);

// Chunks of `chunk` samples counted from the newest (the oldest chunk may be shorter), at most
// `max_buckets` of them, newest first; each is its sample with the largest `cpu`, the newest
// among equals (a NaN figure loses to any number).
std::vector<const HistorySample*> downsample_max(const std::deque<HistorySample>& series, std::size_t chunk,
                                                 std::size_t max_buckets);

// The chart: slot width w = width / max buckets; slot i spans [right − (i+1)·w, right − i·w].
inline constexpr float kHistoryChartHeight = 130;
float history_slot_width(float area_width, std::size_t max_buckets);
// The slot under the pointer when it holds a bucket.
std::optional<std::size_t> history_hovered_slot(float right, float slot_width, float pointer_x,
                                                std::size_t bucket_count);
struct BarGeometry {
  float left = 0, right = 0;  // 1 free on each side of the slot
  float top = 0;              // from cpu / 100 of the height, at least 2 high
  bool visible = false;       // false when the slot is too narrow for a bar
};
BarGeometry history_bar(float area_right, float area_bottom, float area_height, float slot_width, std::size_t index,
                        float cpu);
struct BarColour {
  theme::Rgb rgb;
  uint8_t alpha = 255;
  friend bool operator==(const BarColour&, const BarColour&) = default;
};
// Light when selected or hovered, red above 60 %, else the accent at 60 % opacity.
BarColour history_bar_colour(bool highlighted, float cpu);

// "Il y a {} · processeur {:.0} % · mémoire {:.0} % · réseau {}".
std::string bucket_headline(uint64_t age_secs, const HistorySample& sample);
// "{name} {percent}" for each of the sample's busiest programs.
std::vector<std::string> bucket_top_texts(const HistorySample& sample);

// One line of the application table.
struct HistoryRow {
  const std::string* name = nullptr;
  const AppTotals* totals = nullptr;
  std::string lower_name;  // filled only when the table is sorted by name
};
// Whether a comes before b under sort: 0 name (Unicode lower case, byte order), 1 processor
// time, 2 bytes read and written, 3 memory peak; floats in their total order; descending
// reverses, but an unknown total comes after every known one in both directions.
bool compare_history_rows(const HistoryRow& a, const HistoryRow& b, const ui::SortState& sort);
// The table's rows in order (stable over the map's iteration order).
std::vector<HistoryRow> sorted_history_rows(const std::unordered_map<std::string, AppTotals>& apps,
                                            const ui::SortState& sort);
// Name, processor time, bytes read and written ("—" when unknown), memory peak.
std::array<std::string, 4> history_row_cells(const HistoryRow& row);

}  // namespace mardelion
