#pragma once
// The machine's Unix sockets as the kernel's socket diagnostics list them (the dump `ss -x`
// reads): each socket's inode, state, bound name and the inode of the socket at the other end.
//
//   UnixSocketDump dump;                                   // keeps its netlink socket open
//   dump.visit([](const UnixSocketEntry& s) { ... });      // one dump of every Unix socket
//
// What the kernel reports, as this code relies on it: a listening socket carries its bound path
// and no peer; a socket the listener accepted carries the same path (the kernel copies the
// listener's address to it) and the inode of the connecting socket as its peer; the connecting
// socket itself carries no name, and the accepted socket's inode as its peer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/owned_fd.hpp"

namespace mardelion::platform {

struct UnixSocketEntry {
  uint32_t inode = 0;
  uint32_t peer = 0;  // 0: not connected
  uint8_t state = 0;  // the kernel's TCP-like state: kUnixListening, or connected, unconnected
  // The bound name: a path up to its terminating NUL; an abstract name keeps its leading NUL.
  // Valid during the visit only.
  std::string_view name;
};

inline constexpr uint8_t kUnixListening = 10;

using UnixSocketVisitor = std::function<void(const UnixSocketEntry&)>;

// Where one datagram of a dump leaves the dump.
enum class DumpPart { More, Done, Failed };

// Reads one datagram of the dump's reply: calls `each` for every socket it describes and says
// whether more follow. Messages of another sequence number (a reply to an abandoned request)
// are passed over; a malformed message or an error fails the dump.
DumpPart read_unix_diag_part(std::span<const std::byte> datagram, uint32_t sequence, const UnixSocketVisitor& each);

class UnixSocketDump {
 public:
  // Calls `each` for every Unix socket of this network namespace, with its name and peer;
  // false when the dump could not be made or read whole (`each` may have been called already).
  bool visit(const UnixSocketVisitor& each);

 private:
  OwnedFd socket_;
  uint32_t sequence_ = 0;
  std::vector<std::byte> buffer_;
};

}  // namespace mardelion::platform
