#include "engine/collector.hpp"

#include <algorithm>
#include <utility>

#include "platform/clock.hpp"

namespace mardelion {

double elapsed_seconds(uint64_t last_ns, uint64_t now_ns) {
  // A clock that went back counts as no time at all.
  const int64_t d = static_cast<int64_t>(now_ns - last_ns);
  const double seconds = d > 0 ? static_cast<double>(d) / 1e9 : 0.0;
  return std::max(seconds, Collector::kMinimumDt);
}

Collector::Collector(std::unique_ptr<CollectorSources> sources, MonotonicClock clock)
    : sources_(std::move(sources)), clock_(clock ? std::move(clock) : MonotonicClock(platform::monotonic_ns)) {
  last_ns_ = clock_();
  sources_->collect_counters();
  (void)sources_->sample_cpu();
  (void)sources_->sample_processes(1.0, std::max<uint32_t>(sources_->logical_cpu_count(), 1));
  (void)sources_->sample_interfaces(1.0);
  (void)sources_->disks(1.0);
}

Collector::Tick Collector::sample() {
  const uint64_t now = clock_();
  const double dt = elapsed_seconds(last_ns_, now);
  last_ns_ = now;
  ++ticks_;

  sources_->collect_counters();
  Snapshot s;
  s.cpu = sources_->sample_cpu();
  s.memory = sources_->memory_info();  // compressed memory included (zram, zswap)
  // Without per-processor figures the shares are still measured against the machine's
  // processors, not against a single one.
  const std::size_t cores = s.cpu.cores.size();
  const unsigned processors =
      cores != 0 ? static_cast<unsigned>(cores) : std::max<uint32_t>(sources_->logical_cpu_count(), 1);
  // The boot clock is read with the process list: a process's start is the snapshot's uptime
  // minus its age, and the steps after the list may take seconds on a loaded machine.
  const uint64_t uptime_ms = sources_->uptime_ms();
  s.processes = sources_->sample_processes(dt, processors);
  s.windows_listed = sources_->windows_listed();
  s.display_found = sources_->display_found();
  GpuSample gpu = sources_->sample_gpu();
  s.gpus = std::move(gpu.gpus);
  const SocketTable sockets = sources_->socket_table();

  // A process whose open files are closed to this user comes with these figures unknown:
  // they stay so, but on a machine without an adapter no process uses one.
  for (auto& p : s.processes) {
    if (p.gpu) {
      const auto g = gpu.pid_percent.find(p.pid);
      p.gpu = g != gpu.pid_percent.end() ? g->second : 0.0f;
    } else if (s.gpus.empty()) {
      p.gpu = 0.0f;
    }
    if (p.connections && !sockets.empty()) {
      if (const auto it = sockets.find(p.pid); it != sockets.end()) {
        p.listening_ports = it->second.listening_ports;
        p.connections = it->second.established;
        p.shared_connections = it->second.shared_connections;
      }
    }
  }

  if (ticks_ % kDriveRefreshTicks == 1) sources_->refresh_drives();
  s.computer = sources_->computer_name();
  s.disks = sources_->disks(dt);
  std::stable_sort(s.disks.begin(), s.disks.end(),
                   [](const DiskInfo& a, const DiskInfo& b) { return a.name < b.name; });
  s.uptime = uptime_ms / 1000;
  s.nets = sources_->sample_interfaces(dt);
  s.sequence = ticks_;
  const int64_t took = static_cast<int64_t>(clock_() - now);
  s.sample_ms = took > 0 ? static_cast<float>(static_cast<double>(took) / 1e6) : 0.0f;
  return Tick{std::move(s), dt};
}

}  // namespace mardelion
