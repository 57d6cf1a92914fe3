#pragma once
// The per-process socket summary of one tick: the local ports each process listens on and its
// number of established TCP connections, from /proc/net/{tcp,tcp6,udp,udp6} and the socket
// owners the process sampler found in /proc/[pid]/fd. A socket that several processes hold
// counts for each of them.
//
// How to call it (collector thread, right after sample_processes of the same tick):
//   SocketTableState sockets;                       // owned by the Collector
//   SocketTable table = socket_table(sockets, roots, process_sampler);
//   then, per ProcessInfo: if (auto it = table.find(pid); it != table.end()) copy
//   it->second.listening_ports, established and shared_connections.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/roots.hpp"
#include "process/process_sampler.hpp"

namespace mardelion {

struct SocketInfo {
  std::vector<uint16_t> listening_ports;  // distinct, in order of first appearance
  uint32_t established = 0;
  // The inodes of its established connections that other processes hold too (a socket
  // inherited across fork is every holder's): a sum over processes counts each once.
  std::vector<uint64_t> shared_connections;
};

using SocketTable = std::unordered_map<uint32_t, SocketInfo>;

// Finds or creates `pid`'s entry; appends a new listening port; counts an established one.
void add_socket(SocketTable& table, uint32_t pid, bool listening, uint16_t port, bool established);

// One row of a /proc/net socket file: the local port (host order), the state and the inode.
struct SocketRow {
  uint16_t local_port = 0;
  uint8_t state = 0;
  uint64_t inode = 0;
};

// Parses the rows of one file (IPv4 or IPv6 addresses alike); malformed rows are skipped.
void parse_socket_rows(std::string_view text, std::vector<SocketRow>& out);

struct SocketTableState {
  // Sockets that no readable process held last time: not searched again while they stay.
  std::unordered_set<uint64_t> unresolved;
  // Calls since every process's open files were last listed for new sockets; such a search
  // runs at most once every `rescan_interval` calls.
  unsigned since_rescan = rescan_interval;
  static constexpr unsigned rescan_interval = 5;
  std::vector<SocketRow> rows[4];
  std::vector<uint64_t> missing;
  std::string buffer;
};

SocketTable socket_table(SocketTableState& state, const platform::SystemRoots& roots, ProcessSampler& owners);

}  // namespace mardelion
