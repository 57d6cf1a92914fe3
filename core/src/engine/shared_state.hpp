#pragma once
// Where the collector thread, the ui thread and the LAN workers meet. The collector writes
// `live` once per tick; readers take the read lock only to clone the snapshot pointer and copy
// the alerts or the history (use the read_* helpers below), never to do anything slow.
// No code holds two of these locks at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/alert.hpp"
#include "engine/history_model.hpp"
#include "snapshot.hpp"

namespace mardelion {

using IgnoredNames = std::set<std::string>;

struct LiveData {
  HistoryModel history;
  std::vector<Alert> alerts;  // findings of the latest tick, sorted by kind then PID
  SnapshotPtr snapshot = std::make_shared<const Snapshot>();  // sequence 0 until the first tick
};

class SharedState {
 public:
  struct Live {
    mutable std::shared_mutex mutex;
    LiveData data;
  };
  struct Ignored {
    mutable std::mutex mutex;
    IgnoredNames names;  // lower-case program names the analyser must not report
  };

  Live live;
  Ignored ignored;
  std::atomic<uint64_t> interval_ms{1000};
  std::atomic<bool> stop{false};

  // Sets `stop` and wakes the collector out of its wait, so it leaves at once.
  void request_stop();

  // Sleeps for `duration` or until stop is requested, whichever comes first; any duration
  // (even the largest) is safe. Returns true when stop was requested.
  bool wait_for_stop(std::chrono::nanoseconds duration);

 private:
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
};

// --- readers: the lock is held only for the copies ---

// The latest snapshot (the empty one, sequence 0, until the first tick).
SnapshotPtr read_latest(const SharedState& state);

struct LatestView {
  SnapshotPtr snapshot;
  std::vector<Alert> alerts;
};
// The latest snapshot and its alerts, taken together under one read lock.
LatestView read_latest_with_alerts(const SharedState& state);

std::vector<Alert> read_alerts(const SharedState& state);
HistoryModel read_history(const SharedState& state);
// Everything at once: snapshot pointer, alerts and a copy of the history.
LiveData read_live(const SharedState& state);

// --- writers ---

// The collector's once-per-tick publication: folds the history, then swaps in the snapshot and
// the alerts under the write lock. The previous snapshot and alerts are freed after the lock
// is released.
void publish_tick(SharedState& state, Snapshot snapshot, double dt, std::vector<Alert> alerts);

// Puts an empty history in place of the current one.
void clear_history(SharedState& state);

// --- ignored program names ---
IgnoredNames copy_ignored(const SharedState& state);
void add_ignored(SharedState& state, std::string name);
void remove_ignored(SharedState& state, const std::string& name);

class Collector;

// What the collector thread receives when it starts.
struct CollectorArgs {
  std::shared_ptr<SharedState> shared;
  // True while the main window is shown; written by the shell. Empty counts as visible.
  std::shared_ptr<std::atomic<bool>> window_visible;
  // Wakes the ui thread for a repaint (fire and forget, callable from any thread). May be empty.
  std::function<void()> request_repaint;
  // When the collector last forced a repaint while the window was hidden; only the collector
  // thread touches it once started.
  std::chrono::steady_clock::time_point last_hidden_repaint = std::chrono::steady_clock::now();
  // Builds the sampling state on the collector thread; empty means this machine's real sources.
  std::function<std::unique_ptr<Collector>()> make_collector;
};

}  // namespace mardelion
