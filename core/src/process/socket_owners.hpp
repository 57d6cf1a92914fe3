#pragma once
// Which processes hold each socket, by socket inode. Kept by the process sampler, which
// learns the inodes while it counts a process's open files, and read by the socket table.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace mardelion {

class SocketOwners {
 public:
  // Replaces what `pid` held (`before`) with `now`.
  void update(uint32_t pid, const std::vector<uint64_t>& before, const std::vector<uint64_t>& now);
  // Forgets what a vanished process held.
  void forget(uint32_t pid, const std::vector<uint64_t>& inodes);
  // Every process holding the socket, by PID; empty when none is known. Several processes
  // share a socket inherited across fork: each of them holds it, and it stays open (a
  // listening port stays taken) until the last one closes it. Valid until the next change.
  std::span<const uint32_t> owners(uint64_t inode) const;
  size_t size() const { return owners_.size(); }
  // Moves whenever a process gains or loses a socket: what was found from the holders stands
  // while it stays.
  uint64_t changes() const { return changes_; }

 private:
  std::unordered_map<uint64_t, std::vector<uint32_t>> owners_;  // each list sorted, never empty
  uint64_t changes_ = 0;
};

}  // namespace mardelion
