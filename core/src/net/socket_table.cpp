#include "net/socket_table.hpp"

#include <fcntl.h>

#include <algorithm>

#include "platform/file_reader.hpp"
#include "text/fields.hpp"

namespace mardelion {

using text::next_field;
using text::next_line;
using text::parse_number;

namespace {

constexpr uint8_t tcp_established = 0x01;
constexpr uint8_t tcp_listen = 0x0A;

bool is_hex(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

void add_socket(SocketTable& table, uint32_t pid, bool listening, uint16_t port, bool established) {
  SocketInfo& info = table[pid];
  if (listening && std::find(info.listening_ports.begin(), info.listening_ports.end(), port) == info.listening_ports.end())
    info.listening_ports.push_back(port);
  if (established) ++info.established;
}

void parse_socket_rows(std::string_view text, std::vector<SocketRow>& out) {
  std::string_view line;
  next_line(text, line);  // the first line is the column header
  while (next_line(text, line)) {
    std::string_view f[10];
    for (auto& w : f) next_field(line, w);
    if (f[9].empty()) continue;
    // Local address: 8 hex digits (IPv4) or 32 (IPv6), a colon, 4 hex digits of port.
    const std::string_view local = f[1];
    const size_t colon = local.find(':');
    if (colon == std::string_view::npos || (colon != 8 && colon != 32) || !is_hex(local.substr(0, colon))) continue;
    SocketRow row;
    uint32_t port = 0;
    if (!parse_number(local.substr(colon + 1), port, 16) || port > 0xFFFF || !parse_number(f[3], row.state, 16) ||
        !parse_number(f[9], row.inode))
      continue;
    row.local_port = static_cast<uint16_t>(port);
    out.push_back(row);
  }
}

SocketTable socket_table(SocketTableState& state, const platform::SystemRoots& roots, ProcessSampler& owners) {
  static constexpr const char* files[4] = {"net/tcp", "net/tcp6", "net/udp", "net/udp6"};
  for (int i = 0; i < 4; ++i) {
    state.rows[i].clear();
    if (platform::read_file_at(AT_FDCWD, (roots.proc / files[i]).c_str(), state.buffer))
      parse_socket_rows(state.buffer, state.rows[i]);
  }
  // A socket created since the sampler last listed its owner's files (a process that
  // swapped one socket for another keeps its file count) sends us through every process,
  // at most once every few calls: a busy machine opens sockets all the time.
  if (state.since_rescan < SocketTableState::rescan_interval) ++state.since_rescan;
  state.missing.clear();
  bool search = false;
  for (const auto& rows : state.rows)
    for (const SocketRow& r : rows)
      if (r.inode != 0 && owners.socket_owners.owners(r.inode).empty()) {
        state.missing.push_back(r.inode);
        if (!state.unresolved.count(r.inode)) search = true;
      }
  if (search && state.since_rescan >= SocketTableState::rescan_interval) {
    rescan_socket_owners(owners, roots);
    state.since_rescan = 0;
    state.unresolved.clear();
    for (uint64_t inode : state.missing)
      if (owners.socket_owners.owners(inode).empty()) state.unresolved.insert(inode);
  }

  SocketTable table;
  for (int i = 0; i < 4; ++i) {
    const bool tcp = i < 2;
    for (const SocketRow& r : state.rows[i]) {
      if (r.inode == 0) continue;  // time-wait and orphaned sockets belong to no process
      const auto pids = owners.socket_owners.owners(r.inode);
      const bool established = tcp && r.state == tcp_established;
      for (const uint32_t pid : pids) {
        if (tcp)
          add_socket(table, pid, r.state == tcp_listen, r.state == tcp_listen ? r.local_port : 0, established);
        else
          add_socket(table, pid, true, r.local_port, false);
        if (established && pids.size() > 1) table[pid].shared_connections.push_back(r.inode);
      }
    }
  }
  return table;
}

}  // namespace mardelion
