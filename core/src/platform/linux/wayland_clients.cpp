// The compositor's clients: the socket's presence, then one Unix socket dump.

#include <sys/stat.h>

#include <cstdlib>

#include "platform/wayland_clients.hpp"

namespace mardelion::platform {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

WaylandClients::WaylandClients(std::string socket_path) : path_(std::move(socket_path)) {
  // An unset variable reads as an empty string here.
  if (path_.empty()) path_ = wayland_socket_path(environment("XDG_RUNTIME_DIR"), environment("WAYLAND_DISPLAY"));
}

std::optional<std::vector<uint32_t>> WaylandClients::client_pids(const SocketHolders& holders,
                                                                 uint64_t holders_version) {
  struct stat st{};
  // Without a socket file the cached answer is dropped, so a socket that appears later always gets
  // a fresh dump.
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    last_.reset();
    return std::nullopt;
  }
  // The counter advances only when a cached answer exists and the holders' version is unchanged,
  // so a new version forces a dump right away.
  if (last_ && holders_version == last_version_ && ++calls_since_dump_ < kRedumpCalls) return last_;
  calls_since_dump_ = 0;
  last_version_ = holders_version;
  last_.reset();
  links_.clear();
  // The links are rebuilt from every Unix socket in the dump. A failed visit leaves last_ empty,
  // so the next call dumps again.
  if (!dump_.visit([this](const UnixSocketEntry& socket) { links_.add(socket, path_); })) return std::nullopt;
  if (links_.listeners.empty()) return std::nullopt;  // a socket file left behind: no compositor
  last_ = connected_pids(links_, holders);
  return last_;
}

}  // namespace mardelion::platform
