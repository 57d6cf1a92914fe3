#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/collector.hpp"
#include "engine/collector_thread.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

TEST(CollectorPeriod, SleepIsThePeriodMinusTheTick) {
  const struct {
    uint64_t interval_ms;
    nanoseconds took;
    nanoseconds sleep;
  } cases[] = {
      {0, 0ns, 250ms},
      {100, 10ms, 240ms},
      {1000, 300ms, 700ms},
      {1000, 1000ms, 0ns},
      {1000, 1200ms, 0ns},
      {250, -5ms, 250ms},
      {UINT64_MAX, 0ns, nanoseconds::max()},
      {UINT64_MAX / 1000, 7ms, nanoseconds::max() - 7ms},
      {9'223'372'036'854ull, 0ns, nanoseconds(9'223'372'036'854'000'000ll)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collector_sleep(c.interval_ms, c.took).count(), c.sleep.count()) << c.interval_ms;
}

TEST(CollectorPeriod, HiddenRepaintOnlyAfterMoreThanFiveSeconds) {
  const auto start = steady_clock::now();
  auto last = start;
  EXPECT_FALSE(hidden_repaint_due(last, start + 5s));
  EXPECT_EQ(last, start);
  EXPECT_TRUE(hidden_repaint_due(last, start + 5s + 1ns));
  EXPECT_EQ(last, start + 5s + 1ns);
  EXPECT_FALSE(hidden_repaint_due(last, start + 9s));
}

// Minimal sources: a process list and an optional cost per tick.
struct QuietSources final : CollectorSources {
  std::chrono::milliseconds cost{0};
  std::atomic<int>* samples;
  explicit QuietSources(std::atomic<int>* s, std::chrono::milliseconds c) : cost(c), samples(s) {}
  uint32_t logical_cpu_count() override { return 2; }
  void collect_counters() override {}
  CpuInfo sample_cpu() override { return CpuInfo{"p", 1, {1, 1}}; }
  MemoryInfo memory_info() override { return {}; }
  std::vector<ProcessInfo> sample_processes(double dt, unsigned) override {
    if (dt != 1.0) {  // a tick, not the priming
      ++*samples;
      std::this_thread::sleep_for(cost);
    }
    ProcessInfo p;
    p.pid = 100;
    p.name = "x";
    return {p};
  }
  GpuSample sample_gpu() override { return {}; }
  SocketTable socket_table() override { return {}; }
  void refresh_drives() override {}
  std::string computer_name() override { return "poste"; }
  uint64_t uptime_ms() override { return 0; }
  std::vector<DiskInfo> disks(double) override { return {}; }
  std::vector<NetInterface> sample_interfaces(double) override { return {}; }
};

// A running collector thread whose repaint requests are time-stamped.
struct ThreadRig {
  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
  std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> samples{0};
  std::mutex mutex;
  std::vector<steady_clock::time_point> repaints;
  CollectorThread thread;

  // `real`: this machine's collector; otherwise quiet sources costing `cost` per tick.
  void start(bool real, std::chrono::milliseconds cost = 0ms,
             steady_clock::time_point last_hidden = steady_clock::now()) {
    CollectorArgs args;
    args.shared = shared;
    args.window_visible = visible;
    args.request_repaint = [this] {
      std::lock_guard lock(mutex);
      repaints.push_back(steady_clock::now());
    };
    args.last_hidden_repaint = last_hidden;
    if (!real) {
      args.make_collector = [this, cost] {
        return std::make_unique<Collector>(std::make_unique<QuietSources>(&samples, cost));
      };
    }
    thread = CollectorThread::start(std::move(args));
  }
  std::vector<double> gaps_ms() {
    std::lock_guard lock(mutex);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < repaints.size(); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(repaints[i] - repaints[i - 1]).count());
    return gaps;
  }
};

TEST(CollectorThreadRun, StopDuringTheFirstWaitPublishesNothing) {
  ThreadRig rig;
  rig.start(false);
  std::this_thread::sleep_for(50ms);
  const auto before = steady_clock::now();
  rig.thread.stop_and_join();
  EXPECT_LT(steady_clock::now() - before, 100ms);  // the wait woke at once
  EXPECT_EQ(rig.samples.load(), 0);
  EXPECT_EQ(read_latest(*rig.shared)->sequence, 0u);
  EXPECT_TRUE(rig.repaints.empty());
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// This machine's collector publishes tick after tick, each with its history point and a
// repaint. How long a tick of the real collector takes depends on the machine's load (seconds,
// under load, with hundreds of processes), so the period is checked with quiet sources below.
TEST(CollectorThreadRun, PublishesTickAfterTickOnThisMachine) {
  ThreadRig rig;
  rig.start(true);
  const auto deadline = steady_clock::now() + 120s;  // only bounds a hang
  while (read_latest(*rig.shared)->sequence < 4 && steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  rig.thread.stop_and_join();
  const SnapshotPtr latest = read_latest(*rig.shared);
  ASSERT_GE(latest->sequence, 4u);
  EXPECT_FALSE(latest->processes.empty());
  EXPECT_FALSE(latest->cpu.cores.empty());
  EXPECT_EQ(read_history(*rig.shared).per_second.size(), latest->sequence);
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.repaints.size(), latest->sequence);
}

TEST(CollectorThreadRun, ShortIntervalsTakeTheFloorAndSlowTicksGoOnAtOnce) {
  ThreadRig fast;
  fast.shared->interval_ms = 100;
  fast.start(false);
  std::this_thread::sleep_for(1400ms);
  fast.thread.stop_and_join();
  EXPECT_NEAR(mean(fast.gaps_ms()), 250.0, 40.0);
  for (double gap : fast.gaps_ms()) EXPECT_NEAR(gap, 250.0, 150.0);
  EXPECT_GE(fast.gaps_ms().size(), 2u);

  ThreadRig slow;
  slow.shared->interval_ms = 250;
  slow.start(false, 400ms);
  std::this_thread::sleep_for(1800ms);
  slow.thread.stop_and_join();
  EXPECT_NEAR(mean(slow.gaps_ms()), 400.0, 60.0);  // no sleep after an overlong tick
  EXPECT_GE(slow.gaps_ms().size(), 2u);
}

TEST(CollectorThreadRun, HugeIntervalWaitsWithoutSpinningAndStopsAtOnce) {
  ThreadRig rig;
  rig.shared->interval_ms = UINT64_MAX;
  rig.start(false);
  std::this_thread::sleep_for(700ms);
  const auto before = steady_clock::now();
  rig.thread.stop_and_join();
  EXPECT_LT(steady_clock::now() - before, 100ms);
  EXPECT_EQ(rig.samples.load(), 1);
}

TEST(CollectorThreadRun, HiddenWindowIsRepaintedAtMostEveryFiveSeconds) {
  ThreadRig rig;
  rig.visible->store(false);
  rig.shared->interval_ms = 250;
  rig.start(false, 0ms, steady_clock::now() - 10s);
  std::this_thread::sleep_for(1300ms);
  rig.thread.stop_and_join();
  EXPECT_GE(rig.samples.load(), 3);
  EXPECT_EQ(rig.repaints.size(), 1u);  // the first tick only: the last forced repaint was 10 s ago
}

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST(CollectorThreadRun, DestroyingTheHandleStopsTheThread) {
  auto shared = std::make_shared<SharedState>();
  std::atomic<int> samples{0};
  {
    CollectorArgs args;
    args.shared = shared;
    args.make_collector = [&samples] {
      return std::make_unique<Collector>(std::make_unique<QuietSources>(&samples, 0ms));
    };
    CollectorThread thread = CollectorThread::start(std::move(args));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(thread_named("collecte"));
  }
  EXPECT_TRUE(shared->stop.load());
  const int seen = samples.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(samples.load(), seen);  // nothing runs on after the handle is gone
}

}  // namespace
}  // namespace mardelion
