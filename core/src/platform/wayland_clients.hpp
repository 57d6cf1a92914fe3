#pragma once
// The programs connected to the Wayland compositor's socket: in a Wayland session the one sign
// per process of a window, since Wayland lists no program's windows with their processes. A
// background program connected to the compositor (a portal, a settings daemon) counts too; the
// compositor itself does not. The connections come from the Unix socket dump (as `ss -xp` finds
// them): the compositor's listening socket and the sockets it accepted carry the socket's path,
// and each accepted socket names the client's socket as its peer; the caller maps socket inodes
// to the processes holding them.
//
//   WaylandClients wayland;                             // $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
//   auto pids = wayland.client_pids(holders, version);  // once per tick; none without a session

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unix_sockets.hpp"

namespace mardelion::platform {

// The compositor's socket as a client finds it: `display` ("wayland-0" when empty) in
// `runtime_dir`, or `display` itself when it is a full path; empty when there is none (no
// runtime folder for a relative name).
std::string wayland_socket_path(std::string_view runtime_dir, std::string_view display);

// What the dump says of one socket path: the sockets listening on it and the client sockets
// connected to them (the peers of the sockets they accepted).
struct SocketPathLinks {
  std::vector<uint32_t> listeners;
  std::vector<uint32_t> clients;
  void add(const UnixSocketEntry& socket, std::string_view path);
  void clear() {
    listeners.clear();
    clients.clear();
  }
};

// The processes holding a socket, by inode.
using SocketHolders = std::function<std::span<const uint32_t>(uint64_t inode)>;

// The PIDs (sorted, each once) holding a client socket of `links`, but for the processes that
// hold a listening socket: the compositor is no client of its own.
std::vector<uint32_t> connected_pids(const SocketPathLinks& links, const SocketHolders& holders);

// The window owners of two sources (the X display's list, the Wayland clients), sorted, each
// once; none when neither source answered.
std::optional<std::vector<uint32_t>> either_window_owners(std::optional<std::vector<uint32_t>> a,
                                                          std::optional<std::vector<uint32_t>> b);

class WaylandClients {
 public:
  // The socket `socket_path` names, or the one of $XDG_RUNTIME_DIR and $WAYLAND_DISPLAY when
  // empty.
  explicit WaylandClients(std::string socket_path = {});

  // The processes connected to the compositor, the compositor excepted; none when no compositor
  // listens on the socket (no Wayland session) or the dump failed. The socket's presence is
  // looked at first, so without a Wayland session no dump is made. `holders_version` moves
  // whenever the holders do: a client that connects or leaves opens or closes a socket, so
  // while it stays the last answer stands and no dump is made either, but for one every
  // kRedumpCalls calls (a socket swapped for another under the same descriptor number goes
  // unseen by the holders).
  std::optional<std::vector<uint32_t>> client_pids(const SocketHolders& holders, uint64_t holders_version);

  static constexpr unsigned kRedumpCalls = 16;

 private:
  std::string path_;
  UnixSocketDump dump_;
  SocketPathLinks links_;
  std::optional<std::vector<uint32_t>> last_;
  uint64_t last_version_ = 0;
  unsigned calls_since_dump_ = 0;
};

}  // namespace mardelion::platform
