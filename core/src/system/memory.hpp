#pragma once
// Memory figures for every collector tick.
//
// How to call it (any thread; nothing here locks or reports an error):
//   MemoryInfo m = memory_info();
// A figure the system does not give is 0.
//
// Where each figure comes from (/proc/meminfo unless said otherwise):
//   total          MemTotal
//   available      MemAvailable
//   commit         Committed_AS
//   commit_limit   CommitLimit under strict accounting (vm.overcommit_memory = 2), where the
//                  kernel enforces it; otherwise MemTotal + SwapTotal, the memory that can back
//                  commitments (CommitLimit is then only a figure for that mode and routinely
//                  below Committed_AS)
//   cached         Cached + Buffers: file data kept in memory to spare I/O
//   paged_pool     KReclaimable (SReclaimable on kernels without it): kernel memory given
//                  back under pressure, the nearest thing to a pageable kernel pool
//   nonpaged_pool  SUnreclaim + KernelStack: kernel memory that stays resident
//   compressed     memory holding compressed pages: the zram devices' mem_used_total
//                  (/sys/block/zram*/mm_stat) plus the zswap pool (Zswap)
//   thread_count   /proc/loadavg, after the slash in the fourth field
//   handle_count   /proc/sys/fs/file-nr, first field (open file handles)

#include "platform/memory_status.hpp"
#include "platform/roots.hpp"
#include "snapshot.hpp"

namespace mardelion {

MemoryInfo memory_info(const platform::SystemRoots& roots = {});

// The mapping above, on figures already read.
MemoryInfo memory_info_from(const platform::MemInfoFigures& figures, std::optional<int> overcommit_mode,
                            std::optional<uint32_t> thread_count, std::optional<uint32_t> handle_count,
                            std::optional<uint64_t> zram_used = std::nullopt);

}  // namespace mardelion
