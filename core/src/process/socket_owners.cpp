#include "process/socket_owners.hpp"

namespace mardelion {

void SocketOwners::update(uint32_t pid, const std::vector<uint64_t>& before, const std::vector<uint64_t>& now) {
  forget(pid, before);
  for (uint64_t inode : now) owners_[inode] = pid;
}

void SocketOwners::forget(uint32_t pid, const std::vector<uint64_t>& inodes) {
  for (uint64_t inode : inodes) {
    auto it = owners_.find(inode);
    if (it != owners_.end() && it->second == pid) owners_.erase(it);
  }
}

std::optional<uint32_t> SocketOwners::owner(uint64_t inode) const {
  auto it = owners_.find(inode);
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

}  // namespace mardelion
