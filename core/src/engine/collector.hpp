#pragma once
// The collector: owns every sampler's state (through its sources) and turns it into one
// Snapshot per call of `sample`, in a fixed order of steps. Created and used by the collector
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"
#include "net/socket_table.hpp"
#include "platform/roots.hpp"
#include "snapshot.hpp"

namespace mardelion {

// Where a tick's figures come from. The real machine's sources keep the samplers' states (processor,
// processes, sockets, interfaces, drives, counter query, adapters); tests give fakes.
class CollectorSources {
 public:
  virtual ~CollectorSources() = default;
  virtual uint32_t logical_cpu_count() = 0;
  virtual void collect_counters() = 0;  // one counter reading for the whole tick
  virtual CpuInfo sample_cpu() = 0;
  virtual MemoryInfo memory_info() = 0;
  virtual std::vector<ProcessInfo> sample_processes(double dt, unsigned processors) = 0;
  // Whether the last sample_processes read a display's window list (has_window means something).
  virtual bool windows_listed() { return false; }
  // Whether a display was reached, with or without a window list.
  virtual bool display_found() { return false; }
  virtual GpuSample sample_gpu() = 0;
  virtual SocketTable socket_table() = 0;
  virtual void refresh_drives() = 0;
  virtual std::string computer_name() = 0;
  virtual uint64_t uptime_ms() = 0;  // milliseconds since boot
  // The physical disks with their rates since the previous call and the sizes of the drives on
  // them (any order; the collector sorts them).
  virtual std::vector<DiskInfo> disks(double dt) = 0;
  virtual std::vector<NetInterface> sample_interfaces(double dt) = 0;
};

// The sources of this machine, reading the pseudo-filesystems under `roots`.
std::unique_ptr<CollectorSources> make_system_sources(const platform::SystemRoots& roots = {});

class Collector {
 public:
  using MonotonicClock = std::function<uint64_t()>;  // nanoseconds

  // Primes every rate (counters, processor, processes, interfaces, disks) so the first tick
  // measures against these readings.
  explicit Collector(std::unique_ptr<CollectorSources> sources, MonotonicClock clock = {});

  struct Tick {
    Snapshot snapshot;
    double dt = 0;  // seconds since the previous call, at least 0.05
  };
  Tick sample();

  uint64_t ticks() const { return ticks_; }

  static constexpr double kMinimumDt = 0.05;
  static constexpr uint64_t kDriveRefreshTicks = 15;

 private:
  std::unique_ptr<CollectorSources> sources_;
  MonotonicClock clock_;
  uint64_t last_ns_ = 0;
  uint64_t ticks_ = 0;
};

// The collector of this machine.
std::unique_ptr<Collector> make_system_collector(const platform::SystemRoots& roots = {});

// The steps that need no system: elapsed seconds between two clock readings, with the floor.
double elapsed_seconds(uint64_t last_ns, uint64_t now_ns);

}  // namespace mardelion
