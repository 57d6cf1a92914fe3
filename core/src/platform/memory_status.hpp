#pragma once
// System-wide memory and object counts as the kernel gives them: <proc>/meminfo,
// <proc>/loadavg, <proc>/sys/fs/file-nr, <proc>/sys/vm/overcommit_memory and the zram
// devices of <sys>/block.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/roots.hpp"

namespace mardelion::platform {

// The /proc/meminfo figures we use, in bytes; a line that is missing or malformed is absent.
struct MemInfoFigures {
  std::optional<uint64_t> mem_total;
  std::optional<uint64_t> mem_available;
  std::optional<uint64_t> buffers;
  std::optional<uint64_t> cached;
  std::optional<uint64_t> swap_total;
  std::optional<uint64_t> commit_limit;
  std::optional<uint64_t> committed_as;
  std::optional<uint64_t> k_reclaimable;
  std::optional<uint64_t> s_reclaimable;
  std::optional<uint64_t> s_unreclaim;
  std::optional<uint64_t> kernel_stack;
  std::optional<uint64_t> zswap;  // memory the zswap pool takes for the pages it holds compressed
};

// All absent when the file cannot be read. `buffer` is reused between calls.
MemInfoFigures read_meminfo(const SystemRoots& roots, std::string& buffer);

// Threads (kernel scheduling entities) in the system: the figure after the slash in the
// fourth field of loadavg.
std::optional<uint32_t> read_thread_count(const SystemRoots& roots, std::string& buffer);

// Open file handles allocated in the system: the first field of file-nr.
std::optional<uint32_t> read_file_handle_count(const SystemRoots& roots, std::string& buffer);

// Memory taken by the zram devices for the data they hold compressed: the sum of the third
// figure (mem_used_total, in bytes) of <sys>/block/zram*/mm_stat. Nothing when no device
// gives it.
std::optional<uint64_t> read_zram_used(const SystemRoots& roots, std::string& buffer);

// vm.overcommit_memory: 0 heuristic, 1 always, 2 strict accounting (CommitLimit enforced).
std::optional<int> read_overcommit_mode(const SystemRoots& roots, std::string& buffer);

}  // namespace mardelion::platform
