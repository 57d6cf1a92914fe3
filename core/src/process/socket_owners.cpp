/*
 * Maps each socket inode to the sorted PIDs that hold it. update swaps one process's inodes,
 * forget drops them, and owners reads them back. changes_ counts every PID added to or removed
 * from a list, so an update whose `before` and `now` match still moves it.
 */
#include "process/socket_owners.hpp"

#include <algorithm>

namespace mardelion {

void SocketOwners::update(uint32_t pid, const std::vector<uint64_t>& before, const std::vector<uint64_t>& now) {
  forget(pid, before);
  for (uint64_t inode : now) {
    std::vector<uint32_t>& pids = owners_[inode];
    // The binary search keeps each list sorted, so a PID is found or placed without a scan.
    const auto at = std::lower_bound(pids.begin(), pids.end(), pid);
    if (at == pids.end() || *at != pid) {  // a socket open twice is held once
      pids.insert(at, pid);
      ++changes_;
    }
  }
}

void SocketOwners::forget(uint32_t pid, const std::vector<uint64_t>& inodes) {
  for (uint64_t inode : inodes) {
    auto it = owners_.find(inode);
    if (it == owners_.end()) continue;
    if (std::erase(it->second, pid) != 0) ++changes_;
    // Dropping an emptied list keeps every list non-empty, so size() counts only sockets someone
    // holds.
    if (it->second.empty()) owners_.erase(it);
  }
}

std::span<const uint32_t> SocketOwners::owners(uint64_t inode) const {
  auto it = owners_.find(inode);
  if (it == owners_.end()) return {};
  return it->second;
}

}  // namespace mardelion
