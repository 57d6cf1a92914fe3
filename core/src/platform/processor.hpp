#pragma once
// The processor as the kernel describes it: per-processor times (<proc>/stat), model name and
// core topology (<proc>/cpuinfo), nominal clock (<sys>/devices/system/cpu/cpu0/cpufreq).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roots.hpp"

namespace mardelion::platform {

// Times of one logical processor since boot, in 100-ns units. As on the system these figures
// are modelled on, `kernel_time` includes `idle_time`: busy = kernel + user − idle.
//   idle   = idle + iowait                      (waiting on I/O is an idle processor)
//   user   = user + nice                        (guest time is already inside user)
//   kernel = system + irq + softirq + steal + idle + iowait
// Steal counts as busy: the processor was taken by the hypervisor, not free for us.
// Each field is capped at a quarter of the int64 range, so differences and sums of a few
// fields never overflow.
struct ProcessorTimes {
  int64_t idle_time = 0;
  int64_t kernel_time = 0;
  int64_t user_time = 0;
  bool operator==(const ProcessorTimes&) const = default;
};

// The "cpuN" lines of <proc>/stat, in the kernel's order, into `out` (cleared first). A line
// with fewer than the four first figures ends the list (a truncated file gives the processors
// before it). False when the file cannot be read. `buffer` is reused between calls.
bool read_processor_times(const SystemRoots& roots, std::vector<ProcessorTimes>& out, std::string& buffer);

struct ProcessorDescription {
  std::optional<std::string> model_name;  // the raw "model name" value of the first processor (bytes)
  uint32_t physical_cores = 0;            // distinct (physical id, core id) pairs; 0 when unknown
};

// From <proc>/cpuinfo; nothing known when the file cannot be read.
ProcessorDescription read_processor_description(const SystemRoots& roots);

// Nominal clock of processor 0 in MHz: cpufreq "base_frequency", else "cpuinfo_max_freq"
// (both in kHz). Nothing when the machine exposes no cpufreq (common in virtual machines).
std::optional<uint32_t> read_base_mhz(const SystemRoots& roots);

// The mean of the "cpu MHz" values of a cpuinfo text (one per logical processor where the
// kernel gives it); nothing when there is none. The current clock of machines without cpufreq.
std::optional<double> mean_processor_mhz(std::string_view cpuinfo);

// The same read from <proc>/cpuinfo; `buffer` is reused between calls.
std::optional<double> read_mean_processor_mhz(const SystemRoots& roots, std::string& buffer);

// Processors online now (sysconf), at least 1.
uint32_t online_processor_count();

}  // namespace mardelion::platform
