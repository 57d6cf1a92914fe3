/*
 * Tests the performance-counter layer: `CounterQuery` turns successive readings into counter
 * values, the fdinfo and LUID parsers decode their text formats, and `read_counters` gathers a
 * reading from a fake /proc and /sys tree. The query tests feed hand-built readings through a
 * callback, so each `collect` consumes exactly one scripted reading in order.
 */
#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "platform/counters.hpp"

namespace mardelion::platform {
namespace {

using mardelion::testing::FixtureTree;

// A query fed by a list of readings, one per collect.
struct ScriptedReadings {
  // The readings handed out in order; `next` is the index of the reading the following `collect`
  // will receive.
  std::vector<CounterReading> readings;
  std::size_t next = 0;
  CounterQuery query() {
    // The lambda captures `this`, so the script must outlive the query, and `at` throws once
    // `collect` is called more times than there are readings.
    return CounterQuery([this] { return readings.at(next++); });
  }
};

// The value after the second collect is that reading's own figure (120), not its difference from
// the first (10).
TEST(CounterQuery, NoValidDataUntilTwoReadings) {
  ScriptedReadings script;
  CounterReading first, second;
  first.time_ns = 1'000'000'000;
  first.processor_performance = 110;
  second.time_ns = 2'000'000'000;
  second.processor_performance = 120;
  script.readings = {first, second};
  auto query = script.query();

  query.collect();
  EXPECT_FALSE(query.counter_value(CounterSlot::ProcessorPerformance));
  query.collect();
  EXPECT_EQ(query.counter_value(CounterSlot::ProcessorPerformance), 120.0);
  EXPECT_FALSE(query.counter_value(CounterSlot::GpuEngine));  // not a single-value counter
}

// Both readings share `time_ns` 5, so no time has passed: the processor figure is withheld and the
// engine busy time, though it rose from 0 to 5, gives no entry.
TEST(CounterQuery, ClockThatDidNotAdvanceGivesNoData) {
  ScriptedReadings script;
  CounterReading a;
  a.time_ns = 5;
  a.processor_performance = 100;
  a.engines = {{10, 1, "k", "render", 1, 0}};
  CounterReading b = a;
  b.engines[0].busy_ns = 5;
  script.readings = {a, b};
  auto query = script.query();
  query.collect();
  query.collect();
  EXPECT_FALSE(query.counter_value(CounterSlot::ProcessorPerformance));
  EXPECT_TRUE(query.counter_array(CounterSlot::GpuEngine).empty());
}

TEST(CounterQuery, EngineBusyTimeBecomesPercentPerProcess) {
  ScriptedReadings script;
  CounterReading a, b;
  a.time_ns = 0;
  b.time_ns = 2'000'000'000;
  const std::string luid = "0x00000000_0x00000300";
  // pid 10 has two clients on render; pid 11 one video client spread over two engines.
  a.engines = {{10, 1, luid, "render", 1, 0}, {10, 2, luid, "render", 1, 1'000'000'000}, {11, 3, luid, "video", 2, 0}};
  b.engines = {{10, 1, luid, "render", 1, 500'000'000},
               {10, 2, luid, "render", 1, 1'300'000'000},
               {11, 3, luid, "video", 2, 2'000'000'000},
               {12, 4, luid, "render", 1, 99}};  // new client: no valid data yet
  // Dedicated 1 MiB and shared 2 MiB on the same adapter; memory instances carry the adapter but
  // no pid.
  b.memory = {{luid, 1 << 20, 2 << 20}};
  script.readings = {a, b};
  auto query = script.query();
  query.collect();
  query.collect();
  const auto& engines = query.counter_array(CounterSlot::GpuEngine);
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0].instance, "pid_10_luid_0x00000000_0x00000300_phys_0_eng_0_engtype_render");
  // Each process's clients on one engine add up: 0.5 s + 0.3 s = 0.8 s, and 0.8 / 2 s = 40 %. The
  // 2 s video time divided by two engines over 2 s gives 50 %.
  EXPECT_DOUBLE_EQ(engines[0].value, 40.0);  // (0.5 + 0.3) s of 2 s
  EXPECT_EQ(engines[1].instance, "pid_11_luid_0x00000000_0x00000300_phys_0_eng_0_engtype_video");
  EXPECT_DOUBLE_EQ(engines[1].value, 50.0);  // 2 s of 2 s over two engines
  ASSERT_EQ(query.counter_array(CounterSlot::GpuDedicated).size(), 1u);
  EXPECT_EQ(query.counter_array(CounterSlot::GpuDedicated)[0].instance, "luid_0x00000000_0x00000300_phys_0");
  EXPECT_EQ(query.counter_array(CounterSlot::GpuShared)[0].value, 2 << 20);
}

TEST(CounterParsers, DrmFdinfo) {
  const auto info = parse_drm_fdinfo(
      "pos:\t0\nflags:\t02100002\n"
      "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t42\n"
      "drm-memory-vram:\t2048 KiB\ndrm-memory-gtt:\t1 MiB\n"
      "drm-engine-gfx:\t123456 ns\ndrm-engine-compute:\t7 ns\ndrm-engine-capacity-compute:\t4\n");
  // The units are turned into bytes, KiB × 1024 and MiB × 1048576, and the capacity line attaches
  // to the compute engine, the second entry.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->client_id, 42u);
  EXPECT_EQ(info->pdev, "0000:03:00.0");
  ASSERT_EQ(info->engines.size(), 2u);
  EXPECT_EQ(info->engines[0].name, "gfx");
  EXPECT_EQ(info->engines[0].busy_ns, 123456u);
  EXPECT_EQ(info->engines[1].capacity, 4u);
  EXPECT_EQ(info->vram_bytes, 2048u * 1024);
  EXPECT_EQ(info->system_bytes, 1u << 20);
  EXPECT_FALSE(parse_drm_fdinfo("pos:\t0\nflags:\t02\nmnt_id:\t15\n"));  // not a DRM file
}

TEST(CounterParsers, LuidKeys) {
  EXPECT_EQ(luid_key({0xD1E5, 0}), "0x00000000_0x0000d1e5");
  // The high part comes first, then the low part, each as eight lowercase hex digits. A high part
  // of -1 prints as ffffffff.
  EXPECT_EQ(luid_key({1, -1}), "0xffffffff_0x00000001");
  const auto luid = pci_luid("0001:03:1f.7");
  ASSERT_TRUE(luid);
  EXPECT_EQ(luid->high_part, 1);
  // Domain 1 goes in the high part. The low part is bus, slot and function packed as 8, 5 and 3
  // bits: 768 + 248 + 7 = 1023.
  EXPECT_EQ(luid->low_part, 0x03u << 8 | 0x1fu << 3 | 7u);
  EXPECT_FALSE(pci_luid("platform-gpu"));
  EXPECT_FALSE(pci_luid("0000:03:20.0"));  // slot above 31
}

TEST(CounterReader, ProcessorClockRatioOverAllProcessors) {
  FixtureTree tree;
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n");
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "3000000\n");
  tree.write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "2400000\n");
  tree.write("sys/devices/system/cpu/cpu1/cpufreq/cpuinfo_max_freq", "3000000\n");
  const auto reading = read_counters({tree.path("proc"), tree.path("sys")}, {});
  ASSERT_TRUE(reading.processor_performance);
  // The ratio is the sum of current clocks over the sum of reference clocks. cpu0 uses
  // `base_frequency` and cpu1, which has none, uses `cpuinfo_max_freq`.
  EXPECT_DOUBLE_EQ(*reading.processor_performance, 100.0);  // (3.6 + 2.4) / (3 + 3)
  EXPECT_TRUE(reading.engines.empty());
}

TEST(CounterReader, MissingSourcesAreAbsent) {
  FixtureTree tree;
  const auto reading = read_counters({tree.path("proc"), tree.path("sys")}, {});
  EXPECT_FALSE(reading.processor_performance);
  EXPECT_TRUE(reading.memory.empty());
}

}  // namespace
}  // namespace mardelion::platform
