#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "platform/counters.hpp"

namespace mardelion::platform {
namespace {

using mardelion::testing::FixtureTree;

// A query fed by a list of readings, one per collect.
struct ScriptedReadings {
  std::vector<CounterReading> readings;
  std::size_t next = 0;
  CounterQuery query() {
    return CounterQuery([this] { return readings.at(next++); });
  }
};

CounterReading disks_at(uint64_t time_ns, std::vector<DiskRaw> disks) {
  CounterReading r;
  r.time_ns = time_ns;
  r.disks_present = true;
  r.disks = std::move(disks);
  return r;
}

TEST(CounterQuery, NoValidDataUntilTwoReadings) {
  ScriptedReadings script;
  CounterReading first = disks_at(1'000'000'000, {{"sda", 0, 0, 0}});
  first.processor_performance = 110;
  script.readings = {first, disks_at(2'000'000'000, {{"sda", 2048, 4096, 250}})};
  script.readings[1].processor_performance = 120;
  auto query = script.query();

  query.collect();
  EXPECT_FALSE(query.counter_value(CounterSlot::ProcessorPerformance));
  EXPECT_TRUE(query.counter_array(CounterSlot::DiskIdle).empty());

  query.collect();
  EXPECT_EQ(query.counter_value(CounterSlot::ProcessorPerformance), 120.0);
  ASSERT_EQ(query.counter_array(CounterSlot::DiskIdle).size(), 1u);
  EXPECT_EQ(query.counter_array(CounterSlot::DiskIdle)[0].instance, "sda");
  EXPECT_DOUBLE_EQ(query.counter_array(CounterSlot::DiskIdle)[0].value, 75.0);  // busy 250 ms of 1 s
  EXPECT_DOUBLE_EQ(query.counter_array(CounterSlot::DiskRead)[0].value, 2048.0 * 512);
  EXPECT_DOUBLE_EQ(query.counter_array(CounterSlot::DiskWrite)[0].value, 4096.0 * 512);
}

TEST(CounterQuery, NewDiskWaitsAndCounterThatWentBackGivesZero) {
  ScriptedReadings script;
  script.readings = {disks_at(0, {{"sda", 100, 100, 100}}),
                     disks_at(500'000'000, {{"sda", 50, 300, 100}, {"sdb", 9, 9, 9}})};
  auto query = script.query();
  query.collect();
  query.collect();
  const auto& read = query.counter_array(CounterSlot::DiskRead);
  ASSERT_EQ(read.size(), 1u);  // sdb has only one reading
  EXPECT_EQ(read[0].value, 0.0);
  EXPECT_DOUBLE_EQ(query.counter_array(CounterSlot::DiskWrite)[0].value, 200.0 * 512 / 0.5);
  EXPECT_DOUBLE_EQ(query.counter_array(CounterSlot::DiskIdle)[0].value, 100.0);
}

TEST(CounterQuery, ClockThatDidNotAdvanceGivesNoData) {
  ScriptedReadings script;
  script.readings = {disks_at(5, {{"sda", 0, 0, 0}}), disks_at(5, {{"sda", 1, 1, 1}})};
  auto query = script.query();
  query.collect();
  query.collect();
  EXPECT_TRUE(query.counter_array(CounterSlot::DiskIdle).empty());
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
  b.memory = {{luid, 1 << 20, 2 << 20}};
  script.readings = {a, b};
  auto query = script.query();
  query.collect();
  query.collect();
  const auto& engines = query.counter_array(CounterSlot::GpuEngine);
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0].instance, "pid_10_luid_0x00000000_0x00000300_phys_0_eng_0_engtype_render");
  EXPECT_DOUBLE_EQ(engines[0].value, 40.0);  // (0.5 + 0.3) s of 2 s
  EXPECT_EQ(engines[1].instance, "pid_11_luid_0x00000000_0x00000300_phys_0_eng_0_engtype_video");
  EXPECT_DOUBLE_EQ(engines[1].value, 50.0);  // 2 s of 2 s over two engines
  ASSERT_EQ(query.counter_array(CounterSlot::GpuDedicated).size(), 1u);
  EXPECT_EQ(query.counter_array(CounterSlot::GpuDedicated)[0].instance, "luid_0x00000000_0x00000300_phys_0");
  EXPECT_EQ(query.counter_array(CounterSlot::GpuShared)[0].value, 2 << 20);
}

TEST(CounterParsers, Diskstats) {
  const auto disks = parse_diskstats(
      "   8       0 sda 100 2 3000 40 50 6 7000 80 0 900 120 0 0 0 0\n"
      "   8       1 sda1 1 2 3\n"  // truncated line: skipped
      " 259       0 nvme0n1 1 2 30 4 5 6 70 8 0 10 11\n");
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].name, "sda");
  EXPECT_EQ(disks[0].sectors_read, 3000u);
  EXPECT_EQ(disks[0].sectors_written, 7000u);
  EXPECT_EQ(disks[0].io_ticks_ms, 900u);
  EXPECT_EQ(disks[1].name, "nvme0n1");
  EXPECT_TRUE(is_virtual_disk_name("loop3"));
  EXPECT_TRUE(is_virtual_disk_name("zram0"));
  EXPECT_TRUE(is_virtual_disk_name("ram1"));
  EXPECT_FALSE(is_virtual_disk_name("vda"));
}

TEST(CounterParsers, DrmFdinfo) {
  const auto info = parse_drm_fdinfo(
      "pos:\t0\nflags:\t02100002\n"
      "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t42\n"
      "drm-memory-vram:\t2048 KiB\ndrm-memory-gtt:\t1 MiB\n"
      "drm-engine-gfx:\t123456 ns\ndrm-engine-compute:\t7 ns\ndrm-engine-capacity-compute:\t4\n");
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
  EXPECT_EQ(luid_key({1, -1}), "0xffffffff_0x00000001");
  const auto luid = pci_luid("0001:03:1f.7");
  ASSERT_TRUE(luid);
  EXPECT_EQ(luid->high_part, 1);
  EXPECT_EQ(luid->low_part, 0x03u << 8 | 0x1fu << 3 | 7u);
  EXPECT_FALSE(pci_luid("platform-gpu"));
  EXPECT_FALSE(pci_luid("0000:03:20.0"));  // slot above 31
}

TEST(CounterReader, ReadsOnlyWholePhysicalDisksAndTheClockRatio) {
  FixtureTree tree;
  tree.write("proc/diskstats",
             "   7 0 loop0 1 0 8 0 0 0 0 0 0 0 0\n"
             " 253 0 vda 10 0 80 5 20 0 160 9 0 30 14\n"
             " 253 1 vda1 10 0 80 5 20 0 160 9 0 30 14\n");
  tree.mkdir("sys/block/vda");
  tree.mkdir("sys/block/loop0");
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3600000\n");
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "3000000\n");
  tree.write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "2400000\n");
  tree.write("sys/devices/system/cpu/cpu1/cpufreq/cpuinfo_max_freq", "3000000\n");
  const auto reading = read_counters({tree.path("proc"), tree.path("sys")});
  ASSERT_TRUE(reading.disks_present);
  ASSERT_EQ(reading.disks.size(), 1u);
  EXPECT_EQ(reading.disks[0].name, "vda");
  ASSERT_TRUE(reading.processor_performance);
  EXPECT_DOUBLE_EQ(*reading.processor_performance, 100.0);  // (3.6 + 2.4) / (3 + 3)
  EXPECT_TRUE(reading.engines.empty());
}

TEST(CounterReader, MissingSourcesAreAbsent) {
  FixtureTree tree;
  const auto reading = read_counters({tree.path("proc"), tree.path("sys")});
  EXPECT_FALSE(reading.disks_present);
  EXPECT_FALSE(reading.processor_performance);
  EXPECT_TRUE(reading.memory.empty());
}

}  // namespace
}  // namespace mardelion::platform
