#pragma once
// What the three LAN workers share: the configuration with the growing token list, the limits
// on failed pairings and the recent viewers. Each part has its own mutex; no code holds two of
// them at once, nor one of them together with the SharedState lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/shared_state.hpp"
#include "lan_document.hpp"

namespace mardelion {

using LanClock = std::chrono::steady_clock;

// What the shell hands to LanServer::start.
struct LanConfig {
  // SHA-256 digests (lower-case hex) of the bearer tokens of the paired devices, oldest first.
  // Entries that are not digests (a token list written before digests were kept) are turned
  // into their digests when the server starts.
  std::vector<std::string> tokens;
  // The six-digit access code; absent means no authentication at all.
  std::optional<std::string> code;
  uint16_t port = 0;
  bool show_processes = true;
};

struct FailureRecord {
  uint32_t count = 0;
  LanClock::time_point last{};
};

struct PairingState {
  std::unordered_map<std::string, FailureRecord> failures;  // by client address
  uint32_t window_count = 0;  // failures of all clients since window_start
  std::optional<LanClock::time_point> window_start;
};

template <class T>
struct Guarded {
  mutable std::mutex mutex;
  T value;
};

struct LanState {
  std::shared_ptr<SharedState> shared;
  Guarded<LanConfig> config;
  Guarded<PairingState> pairing;
  Guarded<std::unordered_map<std::string, LanClock::time_point>> viewers;  // by client address
  // The names under which clients may reach this machine: its addresses and its computer name
  // (the adapter reads them when a request asks; tests put fixed ones in place).
  std::function<std::vector<std::string>()> local_addresses = [] { return std::vector<std::string>{}; };
  std::function<std::string()> computer_name = [] { return std::string(); };
  // The snapshot document of the latest publication, built once for all requests.
  SnapshotDocumentCache documents;
  // The monotonic clock; tests put a fake one in its place.
  std::function<LanClock::time_point()> now = [] { return LanClock::now(); };
};

// A fresh state for a server: no failures, no window, no viewers; the token list as digests.
std::shared_ptr<LanState> make_lan_state(LanConfig config, std::shared_ptr<SharedState> shared);

// Whole seconds from `then` to `now`, truncated; a `then` in the future gives 0.
int64_t whole_seconds_since(LanClock::time_point then, LanClock::time_point now);

// Removes the viewers whose last admitted request is 5 or more whole seconds old and returns
// how many remain.
size_t count_viewers(LanState& state);

// A copy of the current token digests, oldest first.
std::vector<std::string> copy_tokens(const LanState& state);

}  // namespace mardelion
