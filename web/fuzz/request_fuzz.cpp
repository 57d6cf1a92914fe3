// libFuzzer target for the LAN request handler. The input is read as:
//   method '\n' target '\n' (header line '\n')* '\n' body
// where a header line is "name:value"; the first byte of the input also picks the client address
// and how far the fake clock moves, so the pairing limits and viewers are exercised over time.
// The machine is "pc" at 192.168.1.5, so a Host header naming either reaches the routes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shared_state.hpp"
#include "lan_protocol.hpp"

namespace {

using namespace mardelion;

std::shared_ptr<SharedState> make_shared_state() {
  auto shared = std::make_shared<SharedState>();
  Snapshot s;
  s.computer = "fuzz\xff";
  s.cpu.cores = {1.f, 2.f};
  ProcessInfo p;
  p.pid = 7;
  p.name = "<p>\xc3";
  s.processes.push_back(p);
  GpuInfo g;
  g.temperature = 40.f;
  s.gpus.push_back(g);
  Alert a;
  a.kind = AlertKind::CpuHog;
  a.name = "x";
  publish_tick(*shared, std::move(s), 1.0, {a});
  return shared;
}

struct World {
  LanClock::time_point now = LanClock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<LanState> state;
  World() {
    LanConfig config;
    config.code = "123456";
    config.tokens = {"0123456789abcdef0123456789abcdef0123456789abcdef"};
    state = make_lan_state(config, make_shared_state());
    state->now = [this] { return now; };
    state->local_addresses = [] { return std::vector<std::string>{"192.168.1.5"}; };
    state->computer_name = [] { return std::string("pc"); };
  }
};

std::string_view next_line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  world.now += std::chrono::milliseconds((control & 0x0F) * 1000);
  LanRequestHead head;
  head.method = parse_method(next_line(rest));
  head.target = std::string(next_line(rest));
  head.client = "10.0.0." + std::to_string(control >> 4);
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    head.headers.emplace_back(std::string(line.substr(0, colon)),
                              colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
  }
  const std::string body(rest);

  const LanResponse response = handle_request(*world.state, head, [&](size_t limit) -> std::optional<std::string> {
    return body.substr(0, limit);
  });
  if (response.status < 200 || response.status > 599) __builtin_trap();
  if (response.content_type.empty()) __builtin_trap();
  if (world.state->config.value.tokens.size() > 21) __builtin_trap();
  // Nothing is served to a request whose Host does not name this machine.
  if (response.status == 200) {
    const std::string* host = nullptr;
    for (const auto& [name, value] : head.headers) {
      if (name.size() == 4 && (name[0] | 0x20) == 'h' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 's' &&
          (name[3] | 0x20) == 't') {
        host = &value;
        break;
      }
    }
    if (host == nullptr || !host_names_this_machine(*host, {"192.168.1.5"}, "pc")) __builtin_trap();
  }
  count_viewers(*world.state);
  return 0;
}
