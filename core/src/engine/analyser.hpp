#pragma once
// The anomaly analyser: once per tick it updates a short history per PID and builds a fresh
// list of findings (six kinds) from it. Runs on the collector thread only, with no lock held.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/alert.hpp"
#include "engine/analyser_programs.hpp"
#include "engine/fixed_ring.hpp"
#include "engine/shared_state.hpp"
#include "snapshot.hpp"

namespace mardelion {

struct AnalyserConfig {
  double leak_min_span_secs = 600;
  double leak_min_mib_per_hour = 60;
  double leak_min_total_mib = 80;
  double handle_leak_min_per_hour = 1000;
  double stuck_thread_secs = 90;
  double not_responding_secs = 5;
  double cpu_hog_secs = 120;
  uint32_t handle_leak_min_count = 5000;
  float stuck_thread_percent = 90;
  float cpu_hog_percent = 25;
};

// Three doubles, NaN for a figure the kernel would not give: the ring holds an hour of these
// for every process, the analyser's largest state, so a point takes 24 bytes (optional figures
// took 40).
struct MemoryPoint {
  static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
  double t = 0;               // analyser clock, seconds
  double mib = kUnknown;      // private bytes in MiB
  double handles = kUnknown;  // open handles
};
static_assert(sizeof(MemoryPoint) == 3 * sizeof(double));

struct BusyThread {
  uint32_t tid = 0;
  double since = 0;
};

// A least-squares line through the memory ring's points that hold the figure: growth per hour,
// fit quality R², and the time between the first and last of those points.
struct LineFit {
  double rate_per_hour = 0;
  double r_squared = 0;
  double span = 0;
};

struct ProcessHistory {
  static constexpr std::size_t kMemoryCapacity = 360;
  static constexpr std::size_t kCpuCapacity = 120;

  std::optional<BusyThread> busy;
  std::optional<double> hung_since;
  std::optional<double> hog_since;
  FixedRing<MemoryPoint, kMemoryCapacity> memory;  // at least 10 s of analyser time apart
  FixedRing<float, kCpuCapacity> cpu;               // the last 120 ticks
  uint64_t age_secs = 0;  // at the last tick, to notice a reused PID
  uint64_t seen_on = 0;   // the analyser call that last saw the PID
  // The two fits depend only on the memory ring: computed again only after a point is added.
  bool fits_current = false;
  std::optional<LineFit> mib_fit, handle_fit;
};

struct AnalyserState {
  std::unordered_map<uint32_t, ProcessHistory> pids;
  AnalyserConfig config;
  double elapsed = 0;  // analyser clock: the sum of every call's dt
  uint64_t calls = 0;
  SystemPrograms programs;  // the system's program names, listed again when their folders change
};

// One tick: updates `state` and returns the findings sorted by kind, then PID.
std::vector<Alert> analyse_processes(AnalyserState& state, const Snapshot& snapshot, double dt,
                                     const IgnoredNames& ignored);

// 0 to 3 fixed texts explaining why a program's place or name calls for a look, in this order:
// a system program's name running from outside the system's folders, a program running from a
// temporary folder (/tmp, /var/tmp, /dev/shm), an executable deleted after it started.
std::vector<std::string_view> suspicious_reasons(const ProcessInfo& process, const SystemPrograms& programs);

// Drops the history of every PID not in `live_pids`.
void retain_live_pids(AnalyserState& state, const std::unordered_set<uint32_t>& live_pids);

}  // namespace mardelion
