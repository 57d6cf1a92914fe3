/*
 * Turns X property replies into 32-bit words, and maps client windows to the processes that own
 * them. Each window's PID is cached, so the server is asked only about windows not seen before.
 * owners makes one lookup for new windows, drops entries for windows no longer listed, then
 * returns distinct nonzero PIDs.
 */
#include "platform/window_list.hpp"

#include <cstring>
#include <iterator>
#include <unordered_set>

namespace mardelion::platform {

std::optional<std::vector<uint32_t>> property_words(const PropertyValue& value, uint32_t expected_type) {
  // A nonzero length with null data gives none, while length 0 gives an empty vector.
  if (value.type != expected_type || value.format != 32 || (value.length != 0 && !value.data)) return std::nullopt;
  std::vector<uint32_t> words(value.length);
  if (value.length != 0) std::memcpy(words.data(), value.data, sizeof(uint32_t) * value.length);
  return words;
}

std::vector<uint32_t> WindowPidCache::owners(const std::vector<uint32_t>& clients, const Lookup& lookup) {
  std::vector<uint32_t> unknown;
  for (uint32_t w : clients)
    if (!pid_of_.count(w)) unknown.push_back(w);
  if (!unknown.empty()) {
    const std::vector<uint32_t> pids = lookup(unknown);
    // A short reply leaves 0 for the missing PIDs, which are skipped below; three new windows with
    // two PIDs give the third 0.
    for (size_t i = 0; i < unknown.size(); ++i) pid_of_[unknown[i]] = i < pids.size() ? pids[i] : 0;
  }
  // Closed windows are forgotten: their identifiers may be given to new windows.
  const std::unordered_set<uint32_t> current(clients.begin(), clients.end());
  for (auto it = pid_of_.begin(); it != pid_of_.end();) it = current.count(it->first) ? std::next(it) : pid_of_.erase(it);

  std::vector<uint32_t> pids;
  std::unordered_set<uint32_t> seen;
  // Client PIDs 5, 5, 0, 7 give 5, 7: zeros are dropped and each PID keeps its first place.
  for (uint32_t w : clients)
    if (const uint32_t pid = pid_of_[w]; pid != 0 && seen.insert(pid).second) pids.push_back(pid);
  return pids;
}

}  // namespace mardelion::platform
