/*
 * Runs the sampling loop on its own thread. Each tick samples, analyses against a fresh copy of
 * the ignored names, publishes to the shared state, asks for a repaint and then sleeps for what is
 * left of the period. CollectorThread owns that thread and stops and joins it before it is
 * destroyed or replaced.
 */
#include "engine/collector_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/analyser.hpp"
#include "engine/collector.hpp"
#include "platform/heap.hpp"

namespace mardelion {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// A stop requested during this first wait returns before any sample is taken.
constexpr auto kFirstTickDelay = std::chrono::milliseconds(250);
constexpr uint64_t kMinimumPeriodMs = 250;
constexpr auto kHiddenRepaintSpacing = std::chrono::seconds(5);
constexpr auto kHeapReleaseSpacing = std::chrono::minutes(1);

// Whether more than `spacing` passed since `last`; then `last` becomes `now`.
bool due_after(steady_clock::time_point& last, steady_clock::time_point now, steady_clock::duration spacing) {
  // The spacing must be strictly exceeded. At exactly `spacing` the result is false and `last` is
  // left unchanged.
  if (now - last <= spacing) return false;
  last = now;
  return true;
}

void request_repaint(CollectorArgs& args) {
  const bool visible = !args.window_visible || args.window_visible->load();
  // While the window is hidden, the 5 s stamp advances even when `request_repaint` is empty.
  if (visible || hidden_repaint_due(args.last_hidden_repaint, steady_clock::now())) {
    if (args.request_repaint) args.request_repaint();
  }
}

}  // namespace

nanoseconds collector_sleep(uint64_t interval_ms, nanoseconds tick_took) {
  const uint64_t period_ms = std::max(interval_ms, kMinimumPeriodMs);
  // Without this bound, `period_ms * 1'000'000` would overflow the signed count. Larger periods
  // saturate to `nanoseconds::max()`.
  constexpr uint64_t kMaxMs = static_cast<uint64_t>(std::numeric_limits<nanoseconds::rep>::max()) / 1'000'000;
  const nanoseconds period =
      period_ms > kMaxMs ? nanoseconds::max() : nanoseconds(static_cast<nanoseconds::rep>(period_ms * 1'000'000));
  if (tick_took >= period) return nanoseconds(0);
  // A negative `tick_took` counts as zero, so the sleep never exceeds the period. For example,
  // interval 1000 with a 300 ms tick gives 700 ms; interval 100 is raised to 250 ms.
  return period - std::max(tick_took, nanoseconds(0));
}

bool hidden_repaint_due(steady_clock::time_point& last, steady_clock::time_point now) {
  return due_after(last, now, kHiddenRepaintSpacing);
}

void run_collector(CollectorArgs args) {
  SharedState& shared = *args.shared;
  // The collector is built here, on the collector thread itself.
  std::unique_ptr<Collector> collector = args.make_collector ? args.make_collector() : make_system_collector();
  AnalyserState analyser;
  // The first heap release therefore comes more than a minute after start.
  steady_clock::time_point last_heap_release = steady_clock::now();

  if (shared.wait_for_stop(kFirstTickDelay)) return;
  while (!shared.stop.load()) {
    const auto t0 = steady_clock::now();
    Collector::Tick tick = collector->sample();
    const IgnoredNames ignored = copy_ignored(shared);
    std::vector<Alert> alerts = analyse_processes(analyser, tick.snapshot, tick.dt, ignored);
    publish_tick(shared, std::move(tick.snapshot), tick.dt, std::move(alerts));
    request_repaint(args);
    if (due_after(last_heap_release, steady_clock::now(), kHeapReleaseSpacing)) platform::release_free_heap();
    // Timing from `t0` makes the period include analysis and publication, not only the sleep.
    if (shared.wait_for_stop(collector_sleep(shared.interval_ms.load(), steady_clock::now() - t0))) break;
  }
}

CollectorThread& CollectorThread::operator=(CollectorThread&& other) noexcept {
  if (this != &other) {
    // The current thread must be joined first: assigning onto a joinable std::thread terminates
    // the process.
    stop_and_join();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

CollectorThread::~CollectorThread() { stop_and_join(); }

CollectorThread CollectorThread::start(CollectorArgs args) {
  CollectorThread handle;
  // The handle keeps its own reference, so the state outlives the thread even after `args` is
  // moved into the lambda.
  handle.shared_ = args.shared;
  try {
    handle.thread_ = std::thread([args = std::move(args)]() mutable {
      pthread_setname_np(pthread_self(), "collecte");
      run_collector(std::move(args));
    });
  } catch (const std::system_error&) {
    std::fputs("impossible de lancer la collecte\n", stderr);
    std::abort();
  }
  return handle;
}

void CollectorThread::stop_and_join() {
  // A default-constructed or moved-from handle has no thread, and its `shared_` may be null.
  if (!thread_.joinable()) return;
  shared_->request_stop();
  thread_.join();
}

}  // namespace mardelion
