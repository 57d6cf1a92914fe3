#pragma once
// Which process holds each socket, by socket inode. Kept by the process sampler, which
// learns the inodes while it counts a process's open files, and read by the socket table.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace mardelion {

class SocketOwners {
 public:
  // Replaces what `pid` held (`before`) with `now`.
  void update(uint32_t pid, const std::vector<uint64_t>& before, const std::vector<uint64_t>& now);
  // Forgets what a vanished process held.
  void forget(uint32_t pid, const std::vector<uint64_t>& inodes);
  std::optional<uint32_t> owner(uint64_t inode) const;
  size_t size() const { return owners_.size(); }

 private:
  // Several processes may share a socket (inherited across fork); the last one seen owns it.
  std::unordered_map<uint64_t, uint32_t> owners_;
};

}  // namespace mardelion
