/*
 * Reads /proc/net/dev into name and byte-counter rows, then keeps only rows whose folder under
 * class/net has operstate "up" and a device link, and turns each into a NetInterface with its
 * driver name, link speed and rates. Rates are the growth since the counters stored in `previous`
 * for that name, divided by the elapsed time. Each call writes back into `previous`, so the same
 * map must be passed on every tick.
 */
#include "net/interfaces.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_reader.hpp"
#include "text/fields.hpp"
#include "counter_math.hpp"
#include "text/utf8.hpp"

namespace mardelion {

using text::next_field;
using text::next_line;
using text::parse_number;
using text::trim_blanks;

// After the colon, field 0 is received bytes and field 8 is transmitted bytes, so nine fields are
// read. A line with an empty name or an unparsable f0 or f8 is dropped. The row names point into
// `text`, so `text` must outlive `out`.
void parse_net_dev(std::string_view text, std::vector<NetDevRow>& out) {
  std::string_view line;
  while (next_line(text, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two header lines
    NetDevRow row;
    row.name = trim_blanks(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    std::string_view f[9];
    for (auto& w : f) next_field(rest, w);
    if (row.name.empty() || !parse_number(f[0], row.counters.received) || !parse_number(f[8], row.counters.sent)) continue;
    out.push_back(row);
  }
}

std::vector<NetInterface> sample_interfaces(NetPrevious& previous, const platform::SystemRoots& roots, double dt) {
  std::string text;
  if (!platform::read_file_at(AT_FDCWD, (roots.proc / "net/dev").c_str(), text)) return {};
  std::vector<NetDevRow> rows;
  parse_net_dev(text, rows);
  // A zero or negative dt is raised to 1 ms so the division never divides by zero; with dt 0, a
  // 5000-byte delta reads as 5,000,000 B/s.
  const double divisor = std::max(dt, 0.001);
  const auto class_net = roots.sys / "class/net";
  std::string file;
  std::vector<NetInterface> out;
  for (const NetDevRow& row : rows) {
    const auto dir = class_net / std::string(row.name);
    if (!platform::read_file_at(AT_FDCWD, (dir / "operstate").c_str(), file) || trim_blanks(file) != "up") continue;
    if (::faccessat(AT_FDCWD, (dir / "device").c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) continue;
    NetInterface net;
    net.name = make_valid_utf8(row.name);
    char target[4096];
    // readlink writes no terminator, so the view is bounded by n. Only the last path component,
    // the bound driver's folder name, is kept.
    const ssize_t n = ::readlink((dir / "device/driver").c_str(), target, sizeof target - 1);
    if (n > 0) {
      const std::string_view link(target, size_t(n));
      const size_t slash = link.rfind('/');
      net.description = make_valid_utf8(slash == std::string_view::npos ? link : link.substr(slash + 1));
    }
    // Unknown speed reads as -1, or fails with EINVAL while the link negotiates.
    uint64_t mbps = 0;
    // A speed of 1000 Mb/s gives 1,000,000,000 bit/s; link_bps stays 0 when the file is missing or
    // its text does not parse.
    if (platform::read_file_at(AT_FDCWD, (dir / "speed").c_str(), file) && parse_number(trim_blanks(file), mbps))
      net.link_bps = saturating_mul(mbps, 1'000'000);
    auto it = previous.find(std::string(row.name));
    if (it == previous.end()) {
      previous.emplace(std::string(row.name), row.counters);  // first sight: 0 bytes per second
    } else {
      // counter_delta gives the growth since the stored sample; the stored counters are then
      // replaced so the next tick measures from this one.
      net.receive = double(counter_delta(row.counters.received, it->second.received)) / divisor;
      net.send = double(counter_delta(row.counters.sent, it->second.sent)) / divisor;
      it->second = row.counters;
    }
    out.push_back(std::move(net));
  }
  return out;
}

}  // namespace mardelion
