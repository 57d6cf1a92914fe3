/*
 * Builds one tick's memory figures. memory_info reads each source through the platform readers,
 * which share one scratch buffer. memory_info_from maps those optional readings onto MemoryInfo,
 * and any reading that is missing becomes 0.
 */
#include "system/memory.hpp"

#include <string>

#include "counter_math.hpp"

namespace mardelion {
MemoryInfo memory_info_from(const platform::MemInfoFigures& f, std::optional<int> overcommit_mode,
                            std::optional<uint32_t> thread_count, std::optional<uint32_t> handle_count,
                            std::optional<uint64_t> zram_used) {
  MemoryInfo m;
  m.total = f.mem_total.value_or(0);
  m.available = f.mem_available.value_or(0);
  m.commit = f.committed_as.value_or(0);
  // Mode 2 uses the kernel's CommitLimit when it was read. Otherwise, including mode 2 without it,
  // MemTotal + SwapTotal is used. commit_limit stays 0 only when MemTotal is missing as well.
  if (overcommit_mode == 2 && f.commit_limit)
    m.commit_limit = *f.commit_limit;
  else if (f.mem_total)
    m.commit_limit = saturating_add(*f.mem_total, f.swap_total.value_or(0));
  m.cached = saturating_add(f.cached.value_or(0), f.buffers.value_or(0));
  // KReclaimable is used whenever it is present, even at 0. SReclaimable is used only when
  // KReclaimable is absent.
  m.paged_pool = f.k_reclaimable ? *f.k_reclaimable : f.s_reclaimable.value_or(0);
  m.nonpaged_pool = saturating_add(f.s_unreclaim.value_or(0), f.kernel_stack.value_or(0));
  m.compressed = saturating_add(zram_used.value_or(0), f.zswap.value_or(0));
  m.thread_count = thread_count.value_or(0);
  m.handle_count = handle_count.value_or(0);
  return m;
}

MemoryInfo memory_info(const platform::SystemRoots& roots) {
  std::string buffer;
  const auto figures = platform::read_meminfo(roots, buffer);
  const auto mode = platform::read_overcommit_mode(roots, buffer);
  const auto threads = platform::read_thread_count(roots, buffer);
  const auto handles = platform::read_file_handle_count(roots, buffer);
  const auto zram = platform::read_zram_used(roots, buffer);
  return memory_info_from(figures, mode, threads, handles, zram);
}

}  // namespace mardelion
