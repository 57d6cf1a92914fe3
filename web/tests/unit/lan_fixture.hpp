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
    state->now = [this] { return now; };
  }
  LanFixture(const LanFixture&) = delete;
  LanFixture& operator=(const LanFixture&) = delete;

  void advance(std::chrono::milliseconds step) { now += step; }

  LanResponse request(HttpMethod method, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      const std::string& client = "192.168.1.20") {
    LanRequestHead head{method, target, std::move(headers), client};
    return handle_request(*state, head, [](size_t) -> std::optional<std::string> { return std::string(); });
  }

  LanResponse snapshot(std::optional<std::string> authorization, const std::string& client = "192.168.1.20") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (authorization) headers.emplace_back("Authorization", *authorization);
    return request(HttpMethod::Get, "/api/snapshot", std::move(headers), client);
  }

  // `body_read` tells whether the handler asked for the body at all.
  LanResponse pair(const std::string& body, const std::string& client = "192.168.1.20", bool* body_read = nullptr) {
    LanRequestHead head{HttpMethod::Post, "/api/pair", {}, client};
    if (body_read) *body_read = false;
    return handle_request(*state, head, [&](size_t limit) -> std::optional<std::string> {
      if (body_read) *body_read = true;
      return body.substr(0, limit);
    });
  }

  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
  LanClock::time_point now = LanClock::time_point{} + std::chrono::hours(10);
  std::shared_ptr<LanState> state;
};

}  // namespace mardelion::testing
