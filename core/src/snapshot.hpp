#pragma once
// Everything one collector tick measured. Built by value on the collector thread, then
// published as std::shared_ptr<const Snapshot> and never changed again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mardelion {

// The busiest thread of a process in one sample.
struct HotThread {
  uint32_t tid = 0;
  float percent = 0;  // share of ONE logical processor, 0..100
};

// A figure the kernel may refuse to this user (another user's /proc/[pid]/io, fd, fdinfo and,
// for processes sharing pages copy-on-write, smaps_rollup) is an empty optional: unknown, never
// a made-up 0. Readers show it "—", sort it after every known value in both directions
// (cell_order.hpp) and leave it out of sums (add_known below).
struct ProcessInfo {
  std::string name;
  std::string description;
  std::string company;
  std::string path;
  std::string command_line;
  std::string user;
  // Filled by the collector; unknown when the process's open files are closed to this user.
  std::optional<std::vector<uint16_t>> listening_ports = std::vector<uint16_t>{};
  std::string arch;                       // "x86", "x64", "ARM64" or empty
  // Unknown: its pages may be shared copy-on-write and the kernel would not say which.
  std::optional<uint64_t> private_working_set = 0u;
  std::optional<uint64_t> private_bytes = 0u;  // private_working_set + swapped private pages
  std::optional<double> io_rate = 0.0;  // unknown: its io file is closed to this user
  uint64_t cpu_time_ms = 0;
  uint64_t age_secs = 0;
  std::optional<HotThread> hot_thread;
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  uint32_t session_id = 0;
  float cpu = 0;  // share of the whole machine, 0..100
  std::optional<float> gpu = 0.0f;  // filled by the collector; unknown like listening_ports
  uint32_t threads = 0;
  std::optional<uint32_t> handles = 0u;      // unknown: its fd folder cannot be counted
  std::optional<uint32_t> connections = 0u;  // filled by the collector; unknown like listening_ports
  // The sockets (inodes) of those connections that other processes hold too, inherited across
  // fork: a sum of connections over processes counts each of them once. Filled by the collector.
  std::vector<uint64_t> shared_connections;
  bool suspended = false;
  // It has ended (every thread of it has exited) and waits for its parent to collect it.
  bool zombie = false;
  bool has_window = false;
  bool not_responding = false;
  // The process that holds the kernel's own threads (the kernel's thread daemon, their parent):
  // with the idle process, what the rules that spare "the system" mean on this platform.
  bool kernel = false;
};

// The idle process (PID 0) or the process holding the kernel's threads: never ended, never
// flagged as unusual.
inline bool is_system_process(const ProcessInfo& p) { return p.pid == 0 || p.kernel; }

struct CpuInfo {
  std::string name;
  float total = 0;
  std::vector<float> cores;  // its length is the logical processor count
  uint32_t physical_cores = 0;
  float mhz = 0;
  uint32_t base_mhz = 0;
};

struct MemoryInfo {
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t commit = 0;
  uint64_t commit_limit = 0;
  uint64_t cached = 0;
  uint64_t paged_pool = 0;
  uint64_t nonpaged_pool = 0;
  uint64_t compressed = 0;
  uint32_t thread_count = 0;
  uint32_t handle_count = 0;
};

struct DiskInfo {
  std::string name;
  float active = 0;
  double read = 0;
  double write = 0;
  uint64_t total = 0;
  uint64_t free = 0;
};

struct NetInterface {
  std::string name;
  std::string description;
  double receive = 0;
  double send = 0;
  uint64_t link_bps = 0;
};

struct GpuInfo {
  std::string name;
  float usage = 0;
  std::vector<std::pair<std::string, float>> engines;
  uint64_t dedicated_used = 0;
  uint64_t dedicated_total = 0;
  uint64_t shared_used = 0;
  std::optional<float> temperature;
  std::optional<uint32_t> fan_rpm;
};

struct Snapshot {
  std::string computer;
  CpuInfo cpu;
  std::vector<DiskInfo> disks;
  std::vector<NetInterface> nets;
  std::vector<GpuInfo> gpus;
  std::vector<ProcessInfo> processes;
  uint64_t sequence = 0;  // 0 only in the empty snapshot
  uint64_t uptime = 0;
  MemoryInfo memory;
  float sample_ms = 0;
  // A window list (the X display's, or the Wayland compositor's clients) was read for this
  // tick: without it `has_window` says nothing.
  bool windows_listed = false;
  // A display was reached: without a window list, its window manager keeps none.
  bool display_found = false;

  // NaN is passed over by the two maxima: `v > m` is false for NaN.
  float max_disk_active() const;
  double total_receive() const;
  double total_send() const;
  float max_gpu_usage() const;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

// Adds a figure that may be unknown to a sum that starts unknown: the sum of the known figures,
// unknown only while none of them was known.
template <class T>
void add_known(std::optional<T>& sum, const std::optional<T>& value) {
  if (value) sum = sum.value_or(T{}) + *value;
}

}  // namespace mardelion
