#pragma once
// Processor figures for every collector tick.
//
// How to call it (collector thread only; nothing here locks or reports an error):
//   CpuState cpu = read_cpu_static();           // once, when the collector is built
//   sample_cpu(cpu, std::nullopt);              // once more right away, to prime prev_times
//   ... per tick:
//   CpuInfo info = sample_cpu(cpu, performance_percent);
// `performance_percent` is the current clock as a percentage of the nominal clock (it may pass
// 100 with boost clocks), or nothing when that reading is absent or not valid yet; `mhz` is
// then the nominal clock itself. A machine without cpufreq has no nominal clock: `mhz` is
// then the mean "cpu MHz" of cpuinfo (0 when it has none either).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/processor.hpp"
#include "platform/roots.hpp"
#include "snapshot.hpp"

namespace mardelion {

struct CpuState {
  std::string name = "Processeur";
  std::vector<platform::ProcessorTimes> prev_times;  // records of the last successful read
  uint32_t base_mhz = 0;                             // 0 when unknown
  uint32_t physical_cores = 0;                       // 0 when unknown
  platform::SystemRoots roots;

  // Reused each tick so that sampling allocates nothing once warmed up.
  std::vector<platform::ProcessorTimes> next_times;
  std::string read_buffer;
};

// Processor name, nominal clock and physical core count; prev_times starts empty.
CpuState read_cpu_static(const platform::SystemRoots& roots = {});

// Reads the per-processor times and measures usage since the previous call.
CpuInfo sample_cpu(CpuState& state, std::optional<double> performance_percent);

// The measuring step on records already read: `times` is nothing when the read failed;
// `processor_count` is the logical processor count (records beyond it are not used).
// The records taken become the state's prev_times (swapped in, not copied).
CpuInfo advance_cpu(CpuState& state, std::vector<platform::ProcessorTimes>* times, size_t processor_count,
                    std::optional<double> performance_percent);

// Logical processors online, at least 1.
uint32_t logical_cpu_count();

}  // namespace mardelion
