/*
 * Tests SharedState, which holds the latest snapshot, its alerts, a per-second history and the
 * ignored names. publish_tick replaces the snapshot and alerts together and extends the history.
 * Readers get shared snapshot pointers that keep their contents after later publishes.
 * wait_for_stop returns false once its duration runs out, and true as soon as request_stop has
 * been called.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/shared_state.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

// Copies the sequence into cpu.total so that a snapshot read back can be checked against the
// number it was published with.
Snapshot numbered(uint64_t sequence) {
  Snapshot s;
  s.sequence = sequence;
  s.cpu.total = static_cast<float>(sequence);
  return s;
}

// The alert's pid equals the sequence, pairing it with numbered(sequence) so a reader can tell
// whether both came from one tick.
std::vector<Alert> alert_for(uint64_t sequence) {
  Alert a;
  a.pid = static_cast<uint32_t>(sequence);
  return {a};
}

TEST(SharedStateLive, PublishingKeepsOldReadersConsistent) {
  SharedState state;
  // A fresh state already holds a snapshot with sequence 0, so the pointer can be dereferenced
  // before any publish.
  const SnapshotPtr empty = read_latest(state);
  EXPECT_EQ(empty->sequence, 0u);
  EXPECT_TRUE(read_alerts(state).empty());

  publish_tick(state, numbered(1), 1.0, alert_for(1));
  const SnapshotPtr first = read_latest(state);
  publish_tick(state, numbered(2), 2.0, alert_for(2));
  EXPECT_EQ(empty->sequence, 0u);
  EXPECT_EQ(first->sequence, 1u);  // a held reference never changes
  EXPECT_EQ(first->cpu.total, 1.0f);

  const LiveData live = read_live(state);
  EXPECT_EQ(live.snapshot->sequence, 2u);
  ASSERT_EQ(live.alerts.size(), 1u);
  EXPECT_EQ(live.alerts[0].pid, 2u);
  EXPECT_EQ(live.history.per_second.size(), 3u);  // 1 step, then 2 steps

  clear_history(state);
  EXPECT_TRUE(read_history(state).per_second.empty());
  EXPECT_EQ(read_latest(state)->sequence, 2u);
}

TEST(SharedStateLive, SnapshotAndAlertsAreReadTogether) {
  SharedState state;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint64_t n = 1; n <= 2000; ++n) publish_tick(state, numbered(n), 1.0, alert_for(n));
    done = true;
  });
  uint64_t mismatches = 0, reads = 0;
  while (!done.load()) {
    const LatestView view = read_latest_with_alerts(state);
    ++reads;
    // Sequence 0 is the initial snapshot, which has no alerts. Any later snapshot must come with
    // the alert of its own tick; otherwise the two were read from different publishes.
    if (view.snapshot->sequence != 0 && (view.alerts.empty() || view.alerts[0].pid != view.snapshot->sequence))
      ++mismatches;
  }
  writer.join();
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(mismatches, 0u);
}

TEST(SharedStateIgnored, AddRemoveCopy) {
  SharedState state;
  add_ignored(state, "b.exe");
  add_ignored(state, "a.exe");
  add_ignored(state, "a.exe");
  // The duplicate "a.exe" is kept once, and names come back sorted rather than in insertion order.
  EXPECT_EQ(copy_ignored(state), (IgnoredNames{"a.exe", "b.exe"}));
  remove_ignored(state, "b.exe");
  // Removing a name that was never added changes nothing.
  remove_ignored(state, "absent");
  EXPECT_EQ(copy_ignored(state), (IgnoredNames{"a.exe"}));
}

TEST(SharedStateStop, WaitEndsAtTheDurationOrAtOnceOnStop) {
  SharedState state;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(state.wait_for_stop(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  // A negative duration also returns false while no stop has been requested.
  EXPECT_FALSE(state.wait_for_stop(-5ms));

  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    state.request_stop();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(state.wait_for_stop(std::chrono::nanoseconds::max()));
  // Woken by the stop: a wait that missed it would last a whole slice (an hour). The bound is
  // that far from the 50 ms so that no load on the machine reaches it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  stopper.join();
  EXPECT_TRUE(state.wait_for_stop(1h));  // already stopped: no wait at all
}

}  // namespace
}  // namespace mardelion
