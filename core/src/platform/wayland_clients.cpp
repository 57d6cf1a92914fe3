/*
 * Turns the Unix socket dump into the PIDs connected to a Wayland compositor: add gathers the
 * listener and client inodes of one path, connected_pids maps them to processes through the
 * holders without the compositor's own, and either_window_owners merges two answers.
 */
#include "platform/wayland_clients.hpp"

#include <algorithm>

namespace mardelion::platform {
namespace {

void sort_unique(std::vector<uint32_t>& pids) {
  // std::unique only removes adjacent repeats, so the sort must come first.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
}

}  // namespace

std::string wayland_socket_path(std::string_view runtime_dir, std::string_view display) {
  if (display.empty()) display = "wayland-0";
  // A display starting with '/' is returned as it stands, even with no runtime folder.
  if (display.front() == '/') return std::string(display);
  if (runtime_dir.empty()) return {};
  std::string path(runtime_dir);
  path.push_back('/');
  path.append(display);
  return path;
}

void SocketPathLinks::add(const UnixSocketEntry& socket, std::string_view path) {
  if (socket.name != path) return;
  if (socket.state == kUnixListening)
    listeners.push_back(socket.inode);
  else if (socket.peer != 0)
    clients.push_back(socket.peer);
}

std::vector<uint32_t> connected_pids(const SocketPathLinks& links, const SocketHolders& holders) {
  std::vector<uint32_t> compositor;
  for (uint32_t inode : links.listeners) {
    const auto pids = holders(inode);
    compositor.insert(compositor.end(), pids.begin(), pids.end());
  }
  // Sorted here because binary_search below needs it; a PID holding both kinds of socket counts as
  // the compositor.
  sort_unique(compositor);
  std::vector<uint32_t> clients;
  for (uint32_t inode : links.clients)
    for (uint32_t pid : holders(inode))
      if (!std::binary_search(compositor.begin(), compositor.end(), pid)) clients.push_back(pid);
  sort_unique(clients);
  return clients;
}

std::optional<std::vector<uint32_t>> either_window_owners(std::optional<std::vector<uint32_t>> a,
                                                          std::optional<std::vector<uint32_t>> b) {
  if (!a && !b) return std::nullopt;
  std::vector<uint32_t> pids = a ? std::move(*a) : std::vector<uint32_t>{};
  if (b) pids.insert(pids.end(), b->begin(), b->end());
  sort_unique(pids);
  return pids;
}

}  // namespace mardelion::platform
