// The collector's sources on this machine: each step calls the sampler that owns the figure.

#include <utility>

#include "engine/collector.hpp"
#include "net/interfaces.hpp"
#include "platform/clock.hpp"
#include "platform/counters.hpp"
#include "platform/wayland_clients.hpp"
#include "platform/window_list.hpp"
#include "process/process_sampler.hpp"
#include "system/cpu.hpp"
#include "system/disks.hpp"
#include "system/drives.hpp"
#include "system/memory.hpp"
#include "win/computer_name.hpp"

namespace mardelion {
namespace {

class SystemSources final : public CollectorSources {
 public:
  explicit SystemSources(platform::SystemRoots roots)
      : roots_(std::move(roots)),
        counters_([this] { return platform::read_counters(roots_, processes_.drm_files); }),
        cpu_(read_cpu_static(roots_)),
        adapters_(list_gpu_adapters(roots_)) {
    // In a Wayland session the compositor's clients count beside the X display's windows (its
    // XWayland lists only the programs that run through it). Socket holders are those the last
    // samples found: a program connected since then counts from the next tick.
    processes_.window_owners = [this] {
      const SocketOwners& holders = processes_.socket_owners;
      return platform::either_window_owners(
          windows_.owner_pids(),
          wayland_.client_pids([&holders](uint64_t inode) { return holders.owners(inode); }, holders.changes()));
    };
    // The counter reading reads the DRM files the previous process sample found: with an
    // adapter, one sample ahead so the collector's priming reading sees them already.
    if (!adapters_.empty()) (void)mardelion::sample_processes(processes_, roots_, 1.0, 1);
  }

  uint32_t logical_cpu_count() override { return mardelion::logical_cpu_count(); }
  void collect_counters() override { counters_.collect(); }
  CpuInfo sample_cpu() override {
    return mardelion::sample_cpu(cpu_, counters_.counter_value(platform::CounterSlot::ProcessorPerformance));
  }
  MemoryInfo memory_info() override { return mardelion::memory_info(roots_); }
  std::vector<ProcessInfo> sample_processes(double dt, unsigned processors) override {
    return mardelion::sample_processes(processes_, roots_, dt, processors);
  }
  bool windows_listed() override { return processes_.windows_listed; }
  bool display_found() override { return windows_.display_reached() || processes_.windows_listed; }
  GpuSample sample_gpu() override { return mardelion::sample_gpu(adapters_, counters_); }
  SocketTable socket_table() override { return mardelion::socket_table(sockets_, roots_, processes_); }
  void refresh_drives() override { drives_ = collect_drives(roots_); }
  std::string computer_name() override { return mardelion::computer_name(); }
  uint64_t uptime_ms() override { return platform::boottime_ns() / 1'000'000; }
  std::vector<DiskInfo> disks(double dt) override { return sample_disks(disks_, roots_, drives_, dt); }
  std::vector<NetInterface> sample_interfaces(double dt) override {
    return mardelion::sample_interfaces(net_previous_, roots_, dt);
  }

 private:
  platform::SystemRoots roots_;
  platform::CounterQuery counters_;
  CpuState cpu_;
  std::vector<GpuAdapter> adapters_;
  platform::DisplayWindows windows_;  // before the sampler that asks it
  platform::WaylandClients wayland_;
  ProcessSampler processes_;
  SocketTableState sockets_;
  std::vector<DriveSpace> drives_;
  DiskSampler disks_;
  NetPrevious net_previous_;
};

}  // namespace

std::unique_ptr<CollectorSources> make_system_sources(const platform::SystemRoots& roots) {
  return std::make_unique<SystemSources>(roots);
}

std::unique_ptr<Collector> make_system_collector(const platform::SystemRoots& roots) {
  return std::make_unique<Collector>(make_system_sources(roots));
}

}  // namespace mardelion
