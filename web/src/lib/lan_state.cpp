/*
 * Builds the shared LAN state and answers two queries on it, each under its own part's mutex.
 */
#include "lan_state.hpp"

#include <utility>

#include "lan_random.hpp"

namespace mardelion {

std::shared_ptr<LanState> make_lan_state(LanConfig config, std::shared_ptr<SharedState> shared) {
  // Entries not already in digest form are taken as raw tokens and replaced by their digest.
  for (auto& token : config.tokens) {
    if (!is_token_digest(token)) token = token_digest(token);
  }
  auto state = std::make_shared<LanState>();
  state->shared = std::move(shared);
  state->config.value = std::move(config);
  return state;
}

int64_t whole_seconds_since(LanClock::time_point then, LanClock::time_point now) {
  // Times at or after now count as zero, never negative.
  if (then >= now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

size_t count_viewers(LanState& state) {
  std::lock_guard lock(state.viewers.mutex);
  auto& viewers = state.viewers.value;
  for (auto it = viewers.begin(); it != viewers.end();) {
    // Entries five or more whole seconds old are erased while counting; one seen 4.9 s ago stays.
    if (whole_seconds_since(it->second, state.now()) >= 5) {
      it = viewers.erase(it);
    } else {
      ++it;
    }
  }
  return viewers.size();
}

std::vector<std::string> copy_tokens(const LanState& state) {
  std::lock_guard lock(state.config.mutex);
  return state.config.value.tokens;
}

}  // namespace mardelion
