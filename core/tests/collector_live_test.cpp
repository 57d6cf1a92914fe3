// The real sampler and analyser on this machine: a busy child process must be seen as a
// processor hog. The onset tables of the analyser's own tests check the two-minute rule; here
// the window is a few seconds, so the test stays cheap.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "engine/analyser.hpp"
#include "engine/collector.hpp"
#include "system/cpu.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

// A child process with one spinning thread. It runs in a session of its own: where the
// scheduler shares time between sessions first, a machine crowded by builds cannot starve it.
pid_t start_busy_child() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    volatile uint64_t n = 0;
    for (;;) n = n + 1;
  }
  return pid;
}

TEST(CollectorLive, BusyProcessIsSeenAsAProcessorHog) {
  const pid_t child = start_busy_child();
  ASSERT_GT(child, 0);
  const auto collector = make_system_collector();
  AnalyserState analyser;
  // Half of one processor, as a share of the machine: the child holds a whole one when it can.
  const float threshold = 50.0f / static_cast<float>(std::max<uint32_t>(logical_cpu_count(), 1));
  analyser.config.cpu_hog_percent = threshold;
  analyser.config.cpu_hog_secs = 3;

  std::optional<Alert> found;
  double run_secs = 0;  // time the child has been at or above the threshold, tick after tick
  double longest_run = 0;
  std::string shares;
  for (int tick = 0; tick < 80 && !found; ++tick) {
    std::this_thread::sleep_for(250ms);
    const Collector::Tick t = collector->sample();
    const auto alerts = analyse_processes(analyser, t.snapshot, t.dt, {});
    for (const auto& p : t.snapshot.processes) {
      if (p.pid != static_cast<uint32_t>(child)) continue;
      run_secs = p.cpu >= threshold ? run_secs + t.dt : 0;
      longest_run = std::max(longest_run, run_secs);
      shares += fmt::format(" {:.1f}", p.cpu);
    }
    for (const auto& a : alerts)
      if (a.kind == AlertKind::CpuHog && a.pid == static_cast<uint32_t>(child)) found = a;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  if (!found && longest_run < 4)
    GTEST_SKIP() << "the machine is too busy to give the child half a processor for 4 s; its shares:" << shares;
  ASSERT_TRUE(found) << "no CpuHog finding after " << longest_run << " s at or above " << threshold << " %";
  EXPECT_EQ(label(found->kind), "Processeur monopolisé");
  // Found on the first tick that brings the run to 3 s: a long tick on a loaded machine makes
  // the run that much longer.
  EXPECT_GE(found->duration_secs, 3u);
  EXPECT_LE(static_cast<double>(found->duration_secs), run_secs + 1) << "run seen tick after tick";
  EXPECT_TRUE(found->headline.ends_with(" % du processeur en continu")) << found->headline;
  EXPECT_EQ(found->detail, "La charge reste élevée depuis plusieurs minutes.");
  ASSERT_FALSE(found->series.empty());
  EXPECT_GE(found->series.back(), threshold);
}

}  // namespace
}  // namespace mardelion
