/*
 * Builds a LAN state whose clock, local addresses and computer name are fixed by the test, then
 * sends request heads straight to handle_request under a made-up client address. Each request gets
 * a Host naming the machine's LAN address unless the test gives its own, and time moves only
 * through advance.
 */
#pragma once
// A LAN state with a fake clock and a published snapshot, and short ways to send requests
// through the protocol functions without a network.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/shared_state.hpp"
#include "lan_protocol.hpp"

namespace mardelion::testing {

class LanFixture {
 public:
  explicit LanFixture(std::optional<std::string> code = std::string("123456"), std::vector<std::string> tokens = {},
                      bool show_processes = true) {
    LanConfig config;
    config.code = std::move(code);
    config.tokens = std::move(tokens);
    config.show_processes = show_processes;
    state = make_lan_state(std::move(config), shared);
    // The clock reads the fixture's own now through this, which is why copying is deleted: a copy
    // would keep reading the original's clock.
    state->now = [this] { return now; };
    state->local_addresses = [] { return std::vector<std::string>{"127.0.0.1", "192.168.1.5", "fe80::1"}; };
    state->computer_name = [] { return std::string("Bureau-PC"); };
  }
  LanFixture(const LanFixture&) = delete;
  LanFixture& operator=(const LanFixture&) = delete;

  void advance(std::chrono::milliseconds step) { now += step; }

  LanResponse request(HttpMethod method, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      const std::string& client = "192.168.1.20") {
    LanRequestHead head{method, target, with_host(std::move(headers)), client};
    // Any body the handler asks for reads as empty.
    return handle_request(*state, head, [](size_t) -> std::optional<std::string> { return std::string(); });
  }

  LanResponse snapshot(std::optional<std::string> authorization, const std::string& client = "192.168.1.20") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (authorization) headers.emplace_back("Authorization", *authorization);
    return request(HttpMethod::Get, "/api/snapshot", std::move(headers), client);
  }

  // `body_read` tells whether the handler asked for the body at all.
  LanResponse pair(const std::string& body, const std::string& client = "192.168.1.20", bool* body_read = nullptr,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    LanRequestHead head{HttpMethod::Post, "/api/pair", with_host(std::move(headers)), client};
    if (body_read) *body_read = false;
    // Returns at most limit bytes of the given body, so a longer body reaches the handler cut at
    // its limit.
    return handle_request(*state, head, [&](size_t limit) -> std::optional<std::string> {
      if (body_read) *body_read = true;
      return body.substr(0, limit);
    });
  }

  // A Host naming this machine's LAN address comes first unless the test gives its own.
  static std::vector<std::pair<std::string, std::string>> with_host(
      std::vector<std::pair<std::string, std::string>> headers) {
    for (const auto& header : headers) {
      // Only the spellings Host and host count as given; any other casing gets a second Host put
      // first.
      if (header.first == "Host" || header.first == "host") return headers;
    }
    headers.insert(headers.begin(), {"Host", "192.168.1.5:7878"});
    return headers;
  }

  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
  // Ten hours past the clock's zero, so a test can step back by up to ten hours and still hold a
  // time at or after it.
  LanClock::time_point now = LanClock::time_point{} + std::chrono::hours(10);
  std::shared_ptr<LanState> state;
};

}  // namespace mardelion::testing
