#include <gtest/gtest.h>

#include <limits>

#include "fixture_tree.hpp"
#include "system/cpu.hpp"

namespace mardelion {
namespace {

using platform::ProcessorTimes;
using Records = std::vector<ProcessorTimes>;

// One processor's record after `busy` and `idle` units more than `base`, busy split kernel/user.
ProcessorTimes after(const ProcessorTimes& base, int64_t kernel_busy, int64_t user, int64_t idle) {
  return {base.idle_time + idle, base.kernel_time + kernel_busy + idle, base.user_time + user};
}

CpuInfo step(CpuState& state, Records records, size_t processors = 64,
             std::optional<double> performance = std::nullopt) {
  return advance_cpu(state, &records, processors, performance);
}

TEST(SampleCpu, UsagePerProcessorAndWeightedTotal) {
  CpuState state;
  const Records start{{1000, 3000, 500}, {0, 0, 0}, {7, 7, 7}};
  const CpuInfo primed = step(state, start);
  // A first call compares each record with itself.
  EXPECT_EQ(primed.cores, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(primed.total, 0.f);

  // cpu0: 75 busy of 100; cpu1: 100 busy of 300 (weighted more); cpu2 did not advance.
  const CpuInfo info = step(state, {after(start[0], 50, 25, 25), after(start[1], 0, 100, 200), start[2]});
  ASSERT_EQ(info.cores.size(), 3u);
  EXPECT_FLOAT_EQ(info.cores[0], 75.f);
  EXPECT_NEAR(info.cores[1], 100.f / 3.f, 1e-4);
  EXPECT_EQ(info.cores[2], 0.f);
  EXPECT_FLOAT_EQ(info.total, 175.f / 400.f * 100.f);  // not the mean of the percentages (36.1)
  EXPECT_EQ(state.prev_times[0], after(start[0], 50, 25, 25));
}

TEST(SampleCpu, ClampsAndZeroElapsedTime) {
  CpuState state;
  const Records start{{100, 100, 100}, {100, 100, 100}, {100, 100, 100}};
  step(state, start);
  const CpuInfo info = step(state, {
                                       {50, 200, 200},    // idle went back: busy > elapsed
                                       {300, 250, 100},   // more idle than elapsed: busy < 0
                                       {500, 100, 100},   // elapsed 0 while idle moved
                                   });
  EXPECT_EQ(info.cores, (std::vector<float>{100.f, 0.f, 0.f}));
  // Sums: busy (250) + (-50) + (-400) = -200 → clamped to 0 %.
  EXPECT_EQ(info.total, 0.f);
}

TEST(SampleCpu, FewerRecordsThanProcessorsAndExtraRecords) {
  CpuState state;
  step(state, {{0, 0, 0}, {0, 0, 0}}, 4);
  // One more processor came back online: the new one has no previous record and shows 0 %.
  CpuInfo info = step(state, {{10, 20, 0}, {0, 20, 0}, {0, 50, 50}}, 4);
  EXPECT_EQ(info.cores, (std::vector<float>{50.f, 100.f, 0.f}));
  // More records than processors: only the first ones count, and only they are kept.
  info = step(state, {{10, 20, 0}, {0, 20, 0}, {0, 50, 50}}, 2);
  EXPECT_EQ(info.cores.size(), 2u);
  EXPECT_EQ(state.prev_times.size(), 2u);
  // No record at all: nothing measured, and the next tick starts over.
  info = step(state, {}, 2);
  EXPECT_TRUE(info.cores.empty());
  EXPECT_EQ(info.total, 0.f);
  EXPECT_TRUE(state.prev_times.empty());
}

TEST(SampleCpu, FailedReadForgetsThePreviousRecords) {
  CpuState state;
  step(state, {{0, 0, 0}});
  const CpuInfo failed = advance_cpu(state, nullptr, 1, std::nullopt);
  EXPECT_TRUE(failed.cores.empty());
  EXPECT_EQ(failed.total, 0.f);
  EXPECT_TRUE(state.prev_times.empty());
  const CpuInfo next = step(state, {{0, 1000, 1000}});
  EXPECT_EQ(next.cores, (std::vector<float>{0.f}));  // nothing to compare with
}

TEST(SampleCpu, AbsurdRecordsDoNotOverflow) {
  CpuState state;
  const int64_t big = std::numeric_limits<int64_t>::max() / 4;
  step(state, Records(8, ProcessorTimes{0, 0, 0}));
  const CpuInfo info = step(state, Records(8, ProcessorTimes{0, big, big}));
  EXPECT_EQ(info.total, 100.f);
}

TEST(SampleCpu, ClockFromPerformanceRatio) {
  const struct {
    uint32_t base;
    std::optional<double> performance;
    float mhz;
  } cases[] = {
      {3000, 120.0, 3600.f},        // boost: not capped at 100 %
      {3000, std::nullopt, 3000.f}, // no reading: the nominal clock
      {3000, 50.0, 1500.f},
      {0, 120.0, 0.f},              // nominal clock unknown: 0 whatever the reading
      {0, std::nullopt, 0.f},
  };
  for (const auto& c : cases) {
    CpuState state;
    state.base_mhz = c.base;
    EXPECT_EQ(step(state, {}, 1, c.performance).mhz, c.mhz) << c.base;
  }
}

TEST(ReadCpuStatic, NameTrimmedOrFallback) {
  const struct {
    const char* cpuinfo;  // nullptr: no file
    const char* name;
  } cases[] = {
      {"model name\t:  AMD EPYC 7B13 \t\n", "AMD EPYC 7B13"},
      {"model name\t:    \n", ""},  // only spaces: empty, not the fallback
      {"model name\t: Caf\xE9\n", "Caf\uFFFD"},  // bytes that are not UTF-8
      {"processor\t: 0\n", "Processeur"},
      {nullptr, "Processeur"},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    tree.mkdir("proc");
    if (c.cpuinfo) tree.write("proc/cpuinfo", c.cpuinfo);
    const CpuState state = read_cpu_static({tree.path("proc"), tree.path("sys")});
    EXPECT_EQ(state.name, c.name);
    EXPECT_EQ(state.base_mhz, 0u);
    EXPECT_TRUE(state.prev_times.empty());
  }
}

TEST(ReadCpuStatic, ThenSampleOnAFixtureTree) {
  testing::FixtureTree tree;
  tree.write("proc/cpuinfo", "model name : X\nphysical id : 0\ncore id : 0\n\nmodel name : X\nphysical id : 0\ncore id : 1\n");
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "2400000\n");
  tree.write("proc/stat", "cpu0 0 0 0 0\n");
  CpuState state = read_cpu_static({tree.path("proc"), tree.path("sys")});
  EXPECT_EQ(state.physical_cores, 2u);
  sample_cpu(state, std::nullopt);
  tree.write("proc/stat", "cpu0 30 0 10 60\n");
  const CpuInfo info = sample_cpu(state, 110.0);
  EXPECT_EQ(info.name, "X");
  EXPECT_EQ(info.physical_cores, 2u);
  EXPECT_EQ(info.base_mhz, 2400u);
  EXPECT_FLOAT_EQ(info.mhz, 2640.f);
  ASSERT_EQ(info.cores.size(), 1u);
  EXPECT_FLOAT_EQ(info.cores[0], 40.f);
  tree.remove("proc/stat");
  EXPECT_TRUE(sample_cpu(state, std::nullopt).cores.empty());
}

// Without cpufreq the clock is the mean "cpu MHz" of cpuinfo, read again on every tick; with
// cpufreq that figure is not used.
TEST(SampleCpu, ClockWithoutCpufreqIsTheMeanOfCpuinfo) {
  testing::FixtureTree tree;
  tree.write("proc/cpuinfo", "model name : X\ncpu MHz : 2000.000\n\nmodel name : X\ncpu MHz : 3000.500\n");
  tree.write("proc/stat", "cpu0 0 0 0 0\ncpu1 0 0 0 0\n");
  CpuState state = read_cpu_static({tree.path("proc"), tree.path("sys")});
  ASSERT_EQ(state.base_mhz, 0u);
  EXPECT_FLOAT_EQ(sample_cpu(state, std::nullopt).mhz, 2500.25f);
  tree.write("proc/cpuinfo", "model name : X\ncpu MHz : 1000\n\nmodel name : X\ncpu MHz : 1200\n");
  EXPECT_FLOAT_EQ(sample_cpu(state, 80.0).mhz, 1100.f);  // a performance ratio needs a nominal clock
  tree.write("proc/cpuinfo", "model name : X\n");
  EXPECT_EQ(sample_cpu(state, std::nullopt).mhz, 0.f);
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "2400000\n");
  tree.write("proc/cpuinfo", "model name : X\ncpu MHz : 1000\n");
  CpuState with_cpufreq = read_cpu_static({tree.path("proc"), tree.path("sys")});
  EXPECT_FLOAT_EQ(sample_cpu(with_cpufreq, std::nullopt).mhz, 2400.f);
}

}  // namespace
}  // namespace mardelion
