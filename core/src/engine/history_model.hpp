#pragma once
// What the pages need to draw the past: 10 minutes of per-second points, 24 hours of
// per-minute averages, the last 60 values of each logical processor and totals per program.
// Folded once per tick by the collector under the write lock; readers copy it whole.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "snapshot.hpp"

namespace mardelion {

struct TopProcess {
  std::string name;
  float cpu = 0;  // percent of the whole machine (in a minute point: averaged over the minute)
};

struct HistorySample {
  std::vector<TopProcess> top;  // at most 3, highest first
  float cpu = 0;                // percent
  float memory = 0;             // physical memory in use, percent
  float network = 0;            // bytes per second, received plus sent
  float gpu = 0;                // busiest adapter, percent
  float disk = 0;               // busiest disk, percent
};

struct AppTotals {
  double cpu_seconds = 0;    // seconds of one logical processor
  std::optional<double> io_bytes;  // unknown while every process of that name had its I/O unknown
  // Largest private working set of any single process of that name; unknown while every one's was.
  std::optional<uint64_t> peak_memory;
};

// Appends `item`, then drops from the front while the ring holds more than `capacity`.
template <class T>
void push_capped(std::deque<T>& ring, T item, std::size_t capacity) {
  ring.push_back(std::move(item));
  while (ring.size() > capacity) ring.pop_front();
}

struct HistoryModel {
  static constexpr std::size_t kPerSecondCapacity = 600;
  static constexpr std::size_t kPerMinuteCapacity = 1440;
  static constexpr std::size_t kCoreSeriesCapacity = 60;
  static constexpr std::size_t kPointsPerMinute = 60;

  std::deque<HistorySample> per_second;
  std::deque<HistorySample> per_minute;
  std::vector<std::deque<float>> core_series;  // one ring per logical processor
  std::vector<HistorySample> minute_pending;   // fewer than 60 between calls
  std::unordered_map<std::string, AppTotals> apps;

  // Folds one tick; `dt` is the seconds since the previous tick (from Collector::sample).
  void record(const Snapshot& snapshot, double dt);
};

}  // namespace mardelion
