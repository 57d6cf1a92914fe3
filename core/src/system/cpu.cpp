#include "system/cpu.hpp"

#include <algorithm>

#include "counter_math.hpp"
#include "text/utf8.hpp"
#include "win/trim.hpp"

namespace mardelion {
namespace {

// Sums over many processors; saturates rather than wrapping on absurd records.
void add_to(int64_t& sum, int64_t v) {
  if (__builtin_add_overflow(sum, v, &sum)) sum = v > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

CpuState read_cpu_static(const platform::SystemRoots& roots) {
  CpuState state;
  state.roots = roots;
  const auto description = platform::read_processor_description(roots);
  if (description.model_name) {
    // Present but blank stays blank: there is no fallback for an empty name.
    state.name = std::string(trim_white_space(make_valid_utf8(*description.model_name)));
  }
  state.physical_cores = description.physical_cores;
  state.base_mhz = platform::read_base_mhz(roots).value_or(0);
  return state;
}

CpuInfo advance_cpu(CpuState& state, std::vector<platform::ProcessorTimes>* times, size_t processor_count,
                    std::optional<double> performance_percent) {
  CpuInfo info;
  info.name = state.name;
  info.physical_cores = state.physical_cores;
  info.base_mhz = state.base_mhz;

  if (!times) {
    // A failed read: the next successful one has nothing to compare with.
    state.prev_times.clear();
  } else {
    const size_t k = std::min(processor_count, times->size());
    times->resize(k);
    info.cores.reserve(k);
    int64_t sum_busy = 0, sum_total = 0;
    for (size_t i = 0; i < k; ++i) {
      const auto& now = (*times)[i];
      // A processor with no previous record compares with itself: 0 %.
      const auto& before = i < state.prev_times.size() ? state.prev_times[i] : now;
      const int64_t delta_total = (now.kernel_time - before.kernel_time) + (now.user_time - before.user_time);
      const int64_t busy = delta_total - (now.idle_time - before.idle_time);
      float usage = 0.f;
      if (delta_total >= 1) usage = clamp_percent(static_cast<float>(busy) / static_cast<float>(delta_total) * 100.f);
      info.cores.push_back(usage);
      add_to(sum_busy, busy);
      add_to(sum_total, delta_total);
    }
    if (sum_total >= 1)
      info.total = clamp_percent(static_cast<float>(sum_busy) / static_cast<float>(sum_total) * 100.f);
    std::swap(state.prev_times, *times);
  }

  const float ratio = performance_percent ? static_cast<float>(*performance_percent) : 100.f;
  info.mhz = ratio * static_cast<float>(state.base_mhz) / 100.f;
  return info;
}

CpuInfo sample_cpu(CpuState& state, std::optional<double> performance_percent) {
  const bool ok = platform::read_processor_times(state.roots, state.next_times, state.read_buffer);
  CpuInfo info = advance_cpu(state, ok ? &state.next_times : nullptr, logical_cpu_count(), performance_percent);
  // Without cpufreq there is no nominal clock to scale: the kernel's own current figures are
  // the clock then (virtual machines mostly, where they stay put).
  if (state.base_mhz == 0) {
    const auto mean = platform::read_mean_processor_mhz(state.roots, state.read_buffer);
    info.mhz = mean ? static_cast<float>(*mean) : 0.f;
  }
  return info;
}

uint32_t logical_cpu_count() { return platform::online_processor_count(); }

}  // namespace mardelion
