// Runs the real collector thread and analyser on this machine for just over two minutes. Each
// test is its own ctest case, so it runs beside the others under `ctest -j`.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/collector_thread.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

// A child process with one spinning thread per processor, so it holds well over 25 % of the
// whole machine even beside other tests. It runs in a session of its own: where the scheduler
// shares time between sessions first, a machine crowded by builds cannot starve it.
pid_t start_busy_child() {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    std::vector<std::thread> spinners;
    for (unsigned i = 1; i < threads; ++i)
      spinners.emplace_back([] {
        for (volatile uint64_t n = 0;; n = n + 1) {
        }
      });
    for (volatile uint64_t n = 0;; n = n + 1) {
    }
  }
  return pid;
}

TEST(CollectorLive, BusyProcessRaisesCpuHogAfterTwoMinutes) {
  const pid_t child = start_busy_child();
  ASSERT_GT(child, 0);
  auto shared = std::make_shared<SharedState>();
  CollectorArgs args;
  args.shared = shared;
  const auto start = std::chrono::steady_clock::now();
  CollectorThread thread = CollectorThread::start(std::move(args));

  // Every published tick is looked at: the child's share, and whether it has the finding.
  std::optional<Alert> found;
  int run_when_found = 0;
  int run = 0;  // consecutive ticks at or above 25 % of the machine
  int longest_run = 0;
  bool missed_a_tick = false;
  std::string shares;  // shown when the machine could not give the child its share
  uint64_t last_sequence = 0;
  while (!found && std::chrono::steady_clock::now() - start < 150s) {
    std::this_thread::sleep_for(100ms);
    const LatestView view = read_latest_with_alerts(*shared);
    if (view.snapshot->sequence == last_sequence) continue;
    missed_a_tick |= last_sequence != 0 && view.snapshot->sequence != last_sequence + 1;
    last_sequence = view.snapshot->sequence;
    for (const auto& p : view.snapshot->processes) {
      if (p.pid != static_cast<uint32_t>(child)) continue;
      run = p.cpu >= 25.0f ? run + 1 : 0;
      longest_run = std::max(longest_run, run);
      shares += fmt::format(" {:.0f}", p.cpu);
    }
    for (const auto& a : view.alerts)
      if (a.kind == AlertKind::CpuHog && a.pid == static_cast<uint32_t>(child)) {
        found = a;
        run_when_found = run;
      }
  }
  thread.stop_and_join();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  if (!found && (longest_run < 125 || missed_a_tick))
    GTEST_SKIP() << "the machine is too busy to give the child 25 % for two minutes; its shares:" << shares;
  ASSERT_TRUE(found) << "no CpuHog finding after " << longest_run << " ticks at 25 % or more";
  // Ticks are about 1 s apart: the finding comes with the 120th tick or so of the run.
  EXPECT_GE(run_when_found, 115);
  EXPECT_LE(run_when_found, 125);
  EXPECT_EQ(label(found->kind), "Processeur monopolisé");
  EXPECT_GE(found->duration_secs, 120u);
  EXPECT_LE(found->duration_secs, 125u);
  EXPECT_TRUE(found->headline.ends_with(" % du processeur en continu")) << found->headline;
  EXPECT_EQ(found->detail, "La charge reste élevée depuis plusieurs minutes.");
  ASSERT_GE(found->series.size(), 115u);
  for (std::size_t i = found->series.size() - 115; i < found->series.size(); ++i) EXPECT_GE(found->series[i], 25.0f);
}

}  // namespace
}  // namespace mardelion
