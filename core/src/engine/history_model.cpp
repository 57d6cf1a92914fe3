/*
 * Folds each published tick into the history. A machine-wide point, carrying the three busiest
 * programs, is pushed once per elapsed second, so that a slow tick still fills its gap. Per-core
 * values are repeated the same way, and per-program totals are scaled by `dt`. Every 60 pending
 * points are averaged into one per-minute point, including averaged top-program shares.
 */
#include "engine/history_model.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mardelion {
namespace {

constexpr float kTopMinimumCpu = 0.1f;
constexpr std::size_t kTopCount = 3;

std::vector<TopProcess> busiest_processes(const Snapshot& snapshot) {
  std::vector<const ProcessInfo*> candidates;
  for (const auto& p : snapshot.processes)
    if (p.pid != 0 && p.cpu >= kTopMinimumCpu) candidates.push_back(&p);
  // The stable sort keeps snapshot order among processes with equal CPU.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ProcessInfo* a, const ProcessInfo* b) { return a->cpu > b->cpu; });
  std::vector<TopProcess> top;
  for (std::size_t i = 0; i < candidates.size() && i < kTopCount; ++i)
    top.push_back(TopProcess{candidates[i]->name, candidates[i]->cpu});
  return top;
}

HistorySample point_of(const Snapshot& snapshot) {
  HistorySample point;
  point.top = busiest_processes(snapshot);
  point.cpu = snapshot.cpu.total;
  const auto& m = snapshot.memory;
  if (m.total != 0) {
    // An `available` above `total` counts as none used. For example, 16 GiB total with 4 GiB
    // available gives 75%; a total of 0 leaves memory at 0.
    const uint64_t used = m.available > m.total ? 0 : m.total - m.available;
    point.memory = static_cast<float>(static_cast<double>(used) / static_cast<double>(m.total) * 100.0);
  }
  point.network = static_cast<float>(snapshot.total_receive() + snapshot.total_send());
  point.gpu = snapshot.max_gpu_usage();
  point.disk = snapshot.max_disk_active();
  return point;
}

// dt rounded half away from zero, kept within 1..30 (NaN counts as one step).
int steps_for(double dt) {
  if (!(dt > 0)) return 1;
  // For example, dt 2.6 gives 3 steps, 0.4 gives 1 and 45 gives 30.
  return static_cast<int>(std::clamp(std::round(dt), 1.0, 30.0));
}

HistorySample minute_point_of(const std::vector<HistorySample>& pending) {
  HistorySample minute;
  // This is never zero: record calls this only once 60 points are pending.
  const auto z = static_cast<float>(pending.size());
  std::vector<TopProcess> shares;  // a handful of names: a linear search beats a map here
  for (const auto& p : pending) {
    minute.cpu += p.cpu;
    minute.memory += p.memory;
    minute.network += p.network;
    minute.gpu += p.gpu;
    minute.disk += p.disk;
    for (const auto& t : p.top) {
      auto it = std::find_if(shares.begin(), shares.end(),
                             [&](const TopProcess& s) { return s.name == t.name; });
      if (it == shares.end()) it = shares.insert(shares.end(), TopProcess{t.name, 0});
      // Each share is divided by the full count, so a program seen at 40% in 30 of 60 points
      // averages 20%.
      it->cpu += t.cpu / z;
    }
  }
  minute.cpu /= z;
  minute.memory /= z;
  minute.network /= z;
  minute.gpu /= z;
  minute.disk /= z;
  std::stable_sort(shares.begin(), shares.end(),
                   [](const TopProcess& a, const TopProcess& b) { return a.cpu > b.cpu; });
  // The list is cut only after sorting by minute average, so it keeps the three highest.
  if (shares.size() > kTopCount) shares.resize(kTopCount);
  minute.top = std::move(shares);
  return minute;
}

}  // namespace

void HistoryModel::record(const Snapshot& snapshot, double dt) {
  const HistorySample point = point_of(snapshot);
  const int steps = steps_for(dt);

  const auto& cores = snapshot.cpu.cores;
  // Resizing follows the current core count and drops rings for cores that are no longer reported.
  core_series.resize(cores.size());
  for (std::size_t i = 0; i < cores.size(); ++i)
    for (int s = 0; s < steps; ++s) push_capped(core_series[i], cores[i], kCoreSeriesCapacity);

  const double processors = static_cast<double>(std::max<std::size_t>(cores.size(), 1));
  for (const auto& p : snapshot.processes) {
    if (p.pid == 0) continue;
    AppTotals& totals = apps[p.name];
    // `p.cpu` is a percent of the whole machine. For example, 25% on 8 processors over 1 s adds 2
    // processor-seconds.
    totals.cpu_seconds += static_cast<double>(p.cpu) / 100.0 * processors * dt;
    if (p.io_rate) add_known(totals.io_bytes, std::optional(*p.io_rate * dt));
    // This keeps the largest single process, not a sum over processes sharing the name.
    if (p.private_working_set) totals.peak_memory = std::max(totals.peak_memory.value_or(0), *p.private_working_set);
  }

  for (int s = 0; s < steps; ++s) {
    push_capped(per_second, point, kPerSecondCapacity);
    minute_pending.push_back(point);
    // A multi-step tick can complete a minute partway through the loop; the remaining steps start
    // the next minute.
    if (minute_pending.size() >= kPointsPerMinute) {
      HistorySample minute = minute_point_of(minute_pending);
      minute_pending.clear();
      push_capped(per_minute, std::move(minute), kPerMinuteCapacity);
    }
  }
}

}  // namespace mardelion
