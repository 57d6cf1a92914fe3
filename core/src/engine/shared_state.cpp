#include "engine/shared_state.hpp"

#include <algorithm>
#include <utility>

namespace mardelion {

void SharedState::request_stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stop.store(true);
  }
  stop_cv_.notify_all();
}

bool SharedState::wait_for_stop(std::chrono::nanoseconds duration) {
  // Wait in slices of at most an hour: a deadline computed from a huge duration would overflow
  // the clock's representation.
  constexpr std::chrono::nanoseconds kSlice = std::chrono::hours(1);
  std::unique_lock lock(stop_mutex_);
  auto remaining = std::max(duration, std::chrono::nanoseconds(0));
  while (!stop.load()) {
    if (remaining <= std::chrono::nanoseconds(0)) return false;
    const auto slice = std::min(remaining, kSlice);
    const auto start = std::chrono::steady_clock::now();
    stop_cv_.wait_for(lock, slice, [&] { return stop.load(); });
    remaining -= std::max(std::chrono::steady_clock::now() - start, std::chrono::nanoseconds(0));
  }
  return true;
}

SnapshotPtr read_latest(const SharedState& state) {
  std::shared_lock lock(state.live.mutex);
  return state.live.data.snapshot;
}

LatestView read_latest_with_alerts(const SharedState& state) {
  std::shared_lock lock(state.live.mutex);
  return LatestView{state.live.data.snapshot, state.live.data.alerts};
}

std::vector<Alert> read_alerts(const SharedState& state) {
  std::shared_lock lock(state.live.mutex);
  return state.live.data.alerts;
}

HistoryModel read_history(const SharedState& state) {
  std::shared_lock lock(state.live.mutex);
  return state.live.data.history;
}

LiveData read_live(const SharedState& state) {
  std::shared_lock lock(state.live.mutex);
  return state.live.data;
}

void publish_tick(SharedState& state, Snapshot snapshot, double dt, std::vector<Alert> alerts) {
  // Built before the lock: the allocation and the move of the snapshot cost nothing to readers.
  SnapshotPtr fresh = std::make_shared<const Snapshot>(std::move(snapshot));
  {
    std::unique_lock lock(state.live.mutex);
    state.live.data.history.record(*fresh, dt);
    state.live.data.snapshot.swap(fresh);
    state.live.data.alerts.swap(alerts);
  }
  // `fresh` and `alerts` now hold the previous values; they are freed here, outside the lock.
}

void clear_history(SharedState& state) {
  HistoryModel empty;
  {
    std::unique_lock lock(state.live.mutex);
    std::swap(state.live.data.history, empty);
  }
}

IgnoredNames copy_ignored(const SharedState& state) {
  std::lock_guard lock(state.ignored.mutex);
  return state.ignored.names;
}

void add_ignored(SharedState& state, std::string name) {
  std::lock_guard lock(state.ignored.mutex);
  state.ignored.names.insert(std::move(name));
}

void remove_ignored(SharedState& state, const std::string& name) {
  std::lock_guard lock(state.ignored.mutex);
  state.ignored.names.erase(name);
}

}  // namespace mardelion
