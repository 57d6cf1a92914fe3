#include "net/interfaces.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/file_reader.hpp"
#include "counter_math.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

std::string_view trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\n");
  return s.substr(a, b - a + 1);
}

std::string_view next_word(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  size_t end = rest.find_first_of(" \t", start);
  if (end == std::string_view::npos) end = rest.size();
  const std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

bool number(std::string_view w, uint64_t& out) {
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
  return !w.empty() && ec == std::errc() && p == w.data() + w.size();
}

}  // namespace

void parse_net_dev(std::string_view text, std::vector<NetDevRow>& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two header lines
    NetDevRow row;
    row.name = trim(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    std::string_view f[9];
    for (auto& w : f) w = next_word(rest);
    if (row.name.empty() || !number(f[0], row.counters.received) || !number(f[8], row.counters.sent)) continue;
    out.push_back(row);
  }
}

std::vector<NetInterface> sample_interfaces(NetPrevious& previous, const platform::SystemRoots& roots, double dt) {
  std::string text;
  if (!platform::read_file_at(AT_FDCWD, (roots.proc / "net/dev").c_str(), text)) return {};
  std::vector<NetDevRow> rows;
  parse_net_dev(text, rows);
  const double divisor = std::max(dt, 0.001);
  const auto class_net = roots.sys / "class/net";
  std::string file;
  std::vector<NetInterface> out;
  for (const NetDevRow& row : rows) {
    const auto dir = class_net / std::string(row.name);
    if (!platform::read_file_at(AT_FDCWD, (dir / "operstate").c_str(), file) || trim(file) != "up") continue;
    if (::faccessat(AT_FDCWD, (dir / "device").c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) continue;
    NetInterface net;
    net.name = make_valid_utf8(row.name);
    char target[4096];
    const ssize_t n = ::readlink((dir / "device/driver").c_str(), target, sizeof target - 1);
    if (n > 0) {
      const std::string_view link(target, size_t(n));
      const size_t slash = link.rfind('/');
      net.description = make_valid_utf8(slash == std::string_view::npos ? link : link.substr(slash + 1));
    }
    // Unknown speed reads as -1, or fails with EINVAL while the link negotiates.
    uint64_t mbps = 0;
    if (platform::read_file_at(AT_FDCWD, (dir / "speed").c_str(), file) && number(trim(file), mbps))
      net.link_bps = saturating_mul(mbps, 1'000'000);
    auto it = previous.find(std::string(row.name));
    if (it == previous.end()) {
      previous.emplace(std::string(row.name), row.counters);  // first sight: 0 bytes per second
    } else {
      net.receive = double(counter_delta(row.counters.received, it->second.received)) / divisor;
      net.send = double(counter_delta(row.counters.sent, it->second.sent)) / divisor;
      it->second = row.counters;
    }
    out.push_back(std::move(net));
  }
  return out;
}

}  // namespace mardelion
