#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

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

// The calling thread's time as the kernel accounts it: on a processor, and runnable but kept
// from one (a loaded machine). The rest of a span the thread was blocked: asleep, or waiting
// for a lock.
struct ThreadTimes {
  nanoseconds wall{0}, running{0}, runnable{0};

  static ThreadTimes now() {
    ThreadTimes t;
    std::ifstream stats("/proc/thread-self/schedstat");
    long long running = -1, runnable = -1;
    stats >> running >> runnable;
    t.wall = steady_clock::now().time_since_epoch();
    t.running = nanoseconds(running);
    t.runnable = nanoseconds(runnable);
    return t;
  }
  bool known() const { return running.count() >= 0 && runnable.count() >= 0; }
  nanoseconds blocked_since(const ThreadTimes& earlier) const {
    return (wall - earlier.wall) - (running - earlier.running) - (runnable - earlier.runnable);
  }
};

// What the collector thread's ticks looked like from its sources: when each began, with the
// `dt` the collector measured for it (the time since the previous tick began), and the
// thread's times when its sampling began and ended. A tick can be held in its sampling until
// the test lets it go.
class TickLog {
 public:
  // Called by the sources on the collector thread, once per tick.
  void began(double dt) {
    const ThreadTimes at_start = ThreadTimes::now();
    std::unique_lock lock(mutex_);
    starts_.push_back(steady_clock::now());
    dts_.push_back(dt);
    changed_.notify_all();
    if (hold_next_) {
      hold_next_ = false;
      changed_.wait(lock, [this] { return released_; });
      released_ = false;
    }
    lock.unlock();
    times_.push_back({at_start, ThreadTimes::now()});
  }
  // The next tick to begin waits until release().
  void hold_next() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Waits until `count` ticks have begun; the limit only bounds a hang.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10min, [&] { return starts_.size() >= count; });
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return starts_.size();
  }
  steady_clock::time_point start(std::size_t tick) const {
    std::lock_guard lock(mutex_);
    return starts_.at(tick);
  }
  std::vector<double> dts() const {
    std::lock_guard lock(mutex_);
    return dts_;
  }
  // The thread's times at the end of tick `tick`'s sampling and at the start of the next one's.
  // Read once the thread has ended.
  std::pair<ThreadTimes, ThreadTimes> between(std::size_t tick) const {
    return {times_.at(tick).second, times_.at(tick + 1).first};
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<steady_clock::time_point> starts_;
  std::vector<double> dts_;
  bool hold_next_ = false;
  bool released_ = false;
  std::vector<std::pair<ThreadTimes, ThreadTimes>> times_;  // collector thread only, until it has ended
};

// Quiet sources: one process and nothing else. The collector's first call of sample_processes
// primes the rates; every later one is a tick.
struct QuietSources final : CollectorSources {
  explicit QuietSources(TickLog& log) : log(log) {}
  TickLog& log;
  bool primed = false;
  uint32_t logical_cpu_count() override { return 2; }
  void collect_counters() override {}
  CpuInfo sample_cpu() override { return CpuInfo{"p", 1, {1, 1}}; }
  MemoryInfo memory_info() override { return {}; }
  std::vector<ProcessInfo> sample_processes(double dt, unsigned) override {
    if (primed) log.began(dt);
    primed = true;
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

// This machine's sources, with each tick's dt noted on the way.
struct LoggedSystemSources final : CollectorSources {
  explicit LoggedSystemSources(TickLog& log) : log(log) {}
  TickLog& log;
  std::unique_ptr<CollectorSources> real = make_system_sources();
  bool primed = false;
  uint32_t logical_cpu_count() override { return real->logical_cpu_count(); }
  void collect_counters() override { real->collect_counters(); }
  CpuInfo sample_cpu() override { return real->sample_cpu(); }
  MemoryInfo memory_info() override { return real->memory_info(); }
  std::vector<ProcessInfo> sample_processes(double dt, unsigned processors) override {
    if (primed) log.began(dt);
    primed = true;
    return real->sample_processes(dt, processors);
  }
  bool windows_listed() override { return real->windows_listed(); }
  bool display_found() override { return real->display_found(); }
  GpuSample sample_gpu() override { return real->sample_gpu(); }
  SocketTable socket_table() override { return real->socket_table(); }
  void refresh_drives() override { real->refresh_drives(); }
  std::string computer_name() override { return real->computer_name(); }
  uint64_t uptime_ms() override { return real->uptime_ms(); }
  std::vector<DiskInfo> disks(double dt) override { return real->disks(dt); }
  std::vector<NetInterface> sample_interfaces(double dt) override { return real->sample_interfaces(dt); }
};

// A running collector thread whose ticks are logged and whose repaint requests are
// time-stamped. Nothing here waits for a time: the tests wait for ticks, so that a loaded
// machine only makes them slower.
struct ThreadRig {
  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
  std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(true);
  TickLog ticks;
  std::mutex mutex;
  std::vector<steady_clock::time_point> repaints;
  CollectorThread thread;

  enum class Sources { Quiet, ThisMachine };
  void start(Sources sources = Sources::Quiet, steady_clock::time_point last_hidden = steady_clock::now(),
             std::function<void()> on_build = {}) {
    CollectorArgs args;
    args.shared = shared;
    args.window_visible = visible;
    args.request_repaint = [this] {
      std::lock_guard lock(mutex);
      repaints.push_back(steady_clock::now());
    };
    args.last_hidden_repaint = last_hidden;
    args.make_collector = [this, sources, on_build = std::move(on_build)] {
      if (on_build) on_build();
      if (sources == Sources::ThisMachine) return std::make_unique<Collector>(std::make_unique<LoggedSystemSources>(ticks));
      return std::make_unique<Collector>(std::make_unique<QuietSources>(ticks));
    };
    thread = CollectorThread::start(std::move(args));
  }
  std::vector<steady_clock::time_point> repaint_times() {
    std::lock_guard lock(mutex);
    return repaints;
  }
};

TEST(CollectorThreadRun, StopBeforeTheFirstTickPublishesNothing) {
  ThreadRig rig;
  // Stop comes while the thread builds its collector, so before or during the first wait.
  rig.start(ThreadRig::Sources::Quiet, steady_clock::now(), [&rig] { rig.shared->request_stop(); });
  rig.thread.stop_and_join();
  EXPECT_EQ(rig.ticks.count(), 0u);
  EXPECT_EQ(read_latest(*rig.shared)->sequence, 0u);
  EXPECT_TRUE(rig.repaint_times().empty());
}

// This machine's collector publishes tick after tick, each with a repaint and as many history
// points as its steps: on a loaded machine a tick may take seconds, and then it stands for
// several points.
TEST(CollectorThreadRun, PublishesTickAfterTickOnThisMachine) {
  ThreadRig rig;
  rig.start(ThreadRig::Sources::ThisMachine);
  ASSERT_TRUE(rig.ticks.wait_for(4));
  rig.thread.stop_and_join();
  const SnapshotPtr latest = read_latest(*rig.shared);
  const std::vector<double> dts = rig.ticks.dts();
  ASSERT_EQ(latest->sequence, dts.size());
  EXPECT_FALSE(latest->processes.empty());
  EXPECT_FALSE(latest->cpu.cores.empty());
  HistoryModel expected;
  for (double dt : dts) expected.record(Snapshot{}, dt);
  EXPECT_EQ(read_history(*rig.shared).per_second.size(), expected.per_second.size());
  EXPECT_EQ(rig.repaint_times().size(), latest->sequence);
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The schedule as the collector measures it, between the starts of its ticks: however late a
// loaded machine wakes the thread, ticks never come closer than the 250-ms floor.
TEST(CollectorThreadRun, ShortIntervalsTakeTheFloor) {
  ThreadRig rig;
  rig.shared->interval_ms = 100;
  rig.start();
  ASSERT_TRUE(rig.ticks.wait_for(5));
  rig.thread.stop_and_join();
  std::vector<double> dts = rig.ticks.dts();
  dts.erase(dts.begin());  // the first counts from the collector's priming
  EXPECT_GE(mean(dts), 0.24) << "ticks closer than the floor";
}

// A tick that took longer than the period is followed by the next one without a sleep, and the
// next one, measured from the long one's start, stands for as many history points as its
// steps. The sleep is told by the kernel's account of the thread's time, where a clock alone
// would also count the time a loaded machine keeps the thread from running.
TEST(CollectorThreadRun, ATickLongerThanThePeriodIsFollowedWithoutASleep) {
  ThreadRig rig;
  rig.shared->interval_ms = 250;
  rig.ticks.hold_next();
  rig.start();
  ASSERT_TRUE(rig.ticks.wait_for(1));
  while (steady_clock::now() - rig.ticks.start(0) < 1600ms) std::this_thread::sleep_for(10ms);
  rig.ticks.release();
  ASSERT_TRUE(rig.ticks.wait_for(2));
  rig.thread.stop_and_join();
  const auto [end_of_long_tick, next_tick] = rig.ticks.between(0);
  ASSERT_TRUE(end_of_long_tick.known() && next_tick.known()) << "/proc/thread-self/schedstat unreadable";
  // A sleep would last about the 250-ms period.
  EXPECT_LT(next_tick.blocked_since(end_of_long_tick), 100ms) << "the thread slept after an overlong tick";

  const std::vector<double> dts = rig.ticks.dts();
  ASSERT_GE(dts.at(1), 1.6);
  HistoryModel expected;
  for (double dt : dts) expected.record(Snapshot{}, dt);
  EXPECT_EQ(read_history(*rig.shared).per_second.size(), expected.per_second.size());
}

TEST(CollectorThreadRun, HugeIntervalWaitsWithoutSpinningAndStopsAtOnce) {
  ThreadRig rig;
  rig.shared->interval_ms = UINT64_MAX;
  rig.start();
  ASSERT_TRUE(rig.ticks.wait_for(1));
  std::this_thread::sleep_for(300ms);
  rig.thread.stop_and_join();  // a wait that missed the stop would never end
  EXPECT_EQ(rig.ticks.count(), 1u);
}

TEST(CollectorThreadRun, HiddenWindowIsRepaintedAtMostEveryFiveSeconds) {
  ThreadRig rig;
  rig.visible->store(false);
  rig.shared->interval_ms = 250;
  rig.start(ThreadRig::Sources::Quiet, steady_clock::now() - 10s);
  ASSERT_TRUE(rig.ticks.wait_for(4));
  rig.thread.stop_and_join();
  // The first tick repaints (the last forced repaint was 10 s ago); a later one only once more
  // than 5 s have passed since (4 s here: the requests are stamped a moment after the thread's
  // own reading of the clock).
  const auto repaints = rig.repaint_times();
  ASSERT_FALSE(repaints.empty());
  EXPECT_LT(repaints[0], rig.ticks.start(1)) << "no repaint from the first tick";
  for (std::size_t i = 1; i < repaints.size(); ++i) EXPECT_GT(repaints[i] - repaints[i - 1], 4s) << i;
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
  TickLog ticks;
  {
    CollectorArgs args;
    args.shared = shared;
    args.make_collector = [&ticks] { return std::make_unique<Collector>(std::make_unique<QuietSources>(ticks)); };
    CollectorThread thread = CollectorThread::start(std::move(args));
    ASSERT_TRUE(ticks.wait_for(1));
    EXPECT_TRUE(thread_named("collecte"));
  }
  EXPECT_TRUE(shared->stop.load());
  const std::size_t seen = ticks.count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ticks.count(), seen);  // nothing runs on after the handle is gone
}

}  // namespace
}  // namespace mardelion
