#pragma once
// The working hardware network interfaces of one tick, with their receive and send rates,
// from /proc/net/dev and /sys/class/net.
//
// How to call it (collector thread):
//   NetPrevious net_previous;                              // owned by the Collector
//   sample_interfaces(net_previous, roots, 1.0);           // priming in Collector::new; drop it
//   snapshot.nets = sample_interfaces(net_previous, roots, dt);   // each tick
//
// An interface is listed when its operstate is "up" and it has a `device` link (a real
// device, not a bridge, tunnel or loopback). Its description is the name of the driver bound to
// the device (for example "e1000e"); its link speed is the `speed` file (Mb/s) in bits per
// second, 0 when the driver gives none.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/roots.hpp"
#include "snapshot.hpp"

namespace mardelion {

struct InterfaceCounters {
  uint64_t received = 0;
  uint64_t sent = 0;
};

// Counters at each interface's last sample, by interface name. Entries are added and
// overwritten, never removed: an interface that comes back is measured from its last sample.
using NetPrevious = std::unordered_map<std::string, InterfaceCounters>;

struct NetDevRow {
  std::string_view name;
  InterfaceCounters counters;
};

// The rows of /proc/net/dev (names point into `text`); malformed lines are skipped.
void parse_net_dev(std::string_view text, std::vector<NetDevRow>& out);

std::vector<NetInterface> sample_interfaces(NetPrevious& previous, const platform::SystemRoots& roots, double dt);

}  // namespace mardelion
