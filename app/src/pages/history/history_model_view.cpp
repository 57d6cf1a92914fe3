/*
 * Turns history samples and per-application totals into the values the Historique page draws.
 * downsample_max groups a window's series into buckets, newest first. The slot, hover and bar
 * helpers map bucket indices to chart positions counted from the right edge. The remaining
 * functions build the selected bucket's captions and the sorted application table.
 */
#include "pages/history/history_model_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "counter_math.hpp"
#include "text/unicode_lower.hpp"
#include "theme/format.hpp"

namespace mardelion {

namespace {

// Per-second window: 5 samples per bucket and 120 buckets, which is 10 minutes, 5 s apart.
// Per-minute window: 10 samples per bucket and 144 buckets, which is 24 hours, 600 s apart.
constexpr HistoryWindow kWindows[] = {
    {5, 120, 5, "En attente…"},
    {10, 144, 600, "Le premier point arrive après une minute."},
};

// Whether candidate beats best: a larger figure, a number against NaN.
bool busier(float candidate, float best) {
  // When best is NaN, any number wins. A NaN candidate never beats a number, because comparisons
  // with NaN are false.
  if (std::isnan(best)) return !std::isnan(candidate);
  return candidate > best;
}

}  // namespace

const HistoryWindow& history_window(uint8_t window) { return kWindows[window == 0 ? 0 : 1]; }

const std::deque<HistorySample>& history_series(const HistoryModel& history, uint8_t window) {
  return window == 0 ? history.per_second : history.per_minute;
}

std::vector<const HistorySample*> downsample_max(const std::deque<HistorySample>& series, std::size_t chunk,
                                                 std::size_t max_buckets) {
  if (chunk == 0) chunk = 1;
  std::vector<const HistorySample*> buckets;
  // The bucket count is ceil(size / chunk), capped at max_buckets: 23 samples in chunks of 5 give
  // 5 buckets, and the oldest holds 3.
  buckets.reserve(std::min(max_buckets, (series.size() + chunk - 1) / chunk));
  std::size_t end = series.size();  // one past the newest sample of the chunk
  while (end > 0 && buckets.size() < max_buckets) {
    const std::size_t begin = end > chunk ? end - chunk : 0;
    const HistorySample* best = &series[end - 1];
    // The loop starts with best at end − 1 and visits end − 2 down to begin: with end 10 and begin
    // 5 it checks 8, 7, 6 and 5.
    for (std::size_t i = end - 1; i-- > begin;)  // newer to older: an equal older one never wins
      if (busier(series[i].cpu, best->cpu)) best = &series[i];
    buckets.push_back(best);
    end = begin;
  }
  return buckets;
}

float history_slot_width(float area_width, std::size_t max_buckets) {
  // The negated test also turns a NaN width into 0.
  if (max_buckets == 0 || !(area_width > 0)) return 0;
  return area_width / static_cast<float>(max_buckets);
}

std::optional<std::size_t> history_hovered_slot(float right, float slot_width, float pointer_x,
                                                std::size_t bucket_count) {
  if (!(slot_width > 0)) return std::nullopt;
  // Slots count leftward from the right edge: with right 500, width 4 and the pointer at 493,
  // floor(7 / 4) gives slot 1.
  const float slot = std::floor((right - pointer_x) / slot_width);
  // A pointer right of the area gives a negative slot, and a NaN slot fails the >= 0 test; both
  // return nothing.
  if (!(slot >= 0) || slot >= static_cast<float>(bucket_count)) return std::nullopt;
  return static_cast<std::size_t>(slot);
}

BarGeometry history_bar(float area_right, float area_bottom, float area_height, float slot_width, std::size_t index,
                        float cpu) {
  BarGeometry bar;
  const float i = static_cast<float>(index);
  // Index 0 sits at the right edge: with right 500, width 4 and index 1, the bar spans 493 to 495.
  bar.left = area_right - (i + 1) * slot_width + 1;
  bar.right = area_right - i * slot_width - 1;
  float share = cpu / 100.0f;
  // A negative or NaN cpu becomes 0, and a cpu over 100 is capped at 1. Every bar is then at least
  // 2 high, so an idle bucket still shows.
  if (!(share > 0)) share = 0;
  if (share > 1) share = 1;
  const float height = std::max(share * std::max(area_height, 0.0f), 2.0f);
  bar.top = area_bottom - height;
  // A slot 2 wide or narrower leaves right at or below left, so no bar is drawn.
  bar.visible = bar.right > bar.left;
  return bar;
}

BarColour history_bar_colour(bool highlighted, float cpu) {
  if (highlighted) return {theme::kText, 255};
  if (cpu > 60.0f) return {theme::kError, 255};
  return {theme::kAccent, 153};
}

std::string bucket_headline(uint64_t age_secs, const HistorySample& s) {
  return fmt::format("Il y a {} · processeur {:.0f} % · mémoire {:.0f} % · réseau {}", format_duration(age_secs), s.cpu,
                     s.memory, format_bits_per_sec(s.network));
}

std::vector<std::string> bucket_top_texts(const HistorySample& s) {
  std::vector<std::string> texts;
  texts.reserve(s.top.size());
  for (const auto& t : s.top) texts.push_back(fmt::format("{} {}", t.name, format_percent(t.cpu)));
  return texts;
}

bool compare_history_rows(const HistoryRow& a, const HistoryRow& b, const ui::SortState& sort) {
  const ui::CellOrder order = [&] {
    switch (sort.column) {
      case 0: return ui::compare_cells(a.lower_name, b.lower_name);
      case 2: return ui::compare_cells(a.totals->io_bytes, b.totals->io_bytes);
      case 3: return ui::compare_cells(a.totals->peak_memory, b.totals->peak_memory);
      // Column 1, processor time, is handled here, as is any other column number.
      default: return ui::compare_cells(a.totals->cpu_seconds, b.totals->cpu_seconds);
    }
  }();
  // The strict < 0 gives stable_sort a strict ordering, so rows that compare equal keep their
  // order.
  return order.in_direction(sort.descending) < 0;
}

std::vector<HistoryRow> sorted_history_rows(const std::unordered_map<std::string, AppTotals>& apps,
                                            const ui::SortState& sort) {
  std::vector<HistoryRow> rows;
  rows.reserve(apps.size());
  for (const auto& [name, totals] : apps) {
    // Rows point into the map, so they stay valid only while apps is left unchanged.
    HistoryRow row{&name, &totals, {}};
    // The lower-case name is built only when sorting by name, the one column that compares it.
    if (sort.column == 0) row.lower_name = unicode_lower(name);
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const HistoryRow& a, const HistoryRow& b) { return compare_history_rows(a, b, sort); });
  return rows;
}

std::array<std::string, 4> history_row_cells(const HistoryRow& row) {
  // Processor seconds and I/O bytes are saturated into uint64 before formatting; the memory peak
  // goes to format_bytes as it is.
  return {*row.name, format_duration(saturate_u64(row.totals->cpu_seconds)),
          format_known(row.totals->io_bytes, [](double bytes) { return format_bytes(saturate_u64(bytes)); }),
          format_known(row.totals->peak_memory, format_bytes)};
}

}  // namespace mardelion
