/*
 * Checks the GPU sampler against fixture /proc and /sys trees and against hand-built inputs:
 * parsing of engine instance names, summing of memory counters for one adapter key, and turning
 * per-engine busy sums into per-adapter figures. OneAdapterMachine stages one card with its render
 * node, DRM descriptors and fdinfo busy times. Its query() stamps each reading with now_ns, so a
 * test collects once, moves the clock and the counters, rewrites fdinfo and collects again before
 * sample_gpu can give rates. Adapters come from list_gpu_adapters, which reads the sysfs DRM cards
 * and an optional pci.ids file for names.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "gpu/gpu.hpp"

namespace mardelion {
namespace {

using mardelion::testing::FixtureTree;
using platform::CounterItem;
using platform::CounterQuery;
using platform::CounterReading;

// A full instance name yields the pid, the adapter key lowercased, the engine index and the engine
// type; the phys piece is not checked here.
TEST(GpuEngineInstance, ParsesTheFourPiecesOrNothing) {
  const auto e = parse_engine_instance("pid_1234_luid_0x00000000_0x0000D1E5_phys_0_eng_3_engtype_VideoDecode");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->pid, 1234u);
  EXPECT_EQ(e->luid, "0x00000000_0x0000d1e5");
  EXPECT_EQ(e->eng, 3u);
  EXPECT_EQ(e->engtype, "VideoDecode");
  // A leading plus sign is accepted before a number, as in pid +7 and eng +0.
  EXPECT_EQ(parse_engine_instance("pid_+7_luid_x_phys_0_eng_+0_engtype_3D")->pid, 7u);

  // Each of these yields no value: too few pieces, a wrong first word, letters where a number
  // belongs, a missing engtype, a pid past 32 bits and an empty pid.
  for (const char* bad : {"pid", "xpid_1_luid_x_phys_0_eng_0_engtype_3D", "pid_a1_luid_x_phys_0_eng_0_engtype_3D",
                          "pid_1_luid_x_phys_0_eng_z_engtype_3D", "pid_1_luid_x_phys_0_eng_0",
                          "pid_4294967296_luid_x_phys_0_eng_0_engtype_3D", "pid__luid_x_phys_0_eng_0_engtype_3D"})
    EXPECT_FALSE(parse_engine_instance(bad)) << bad;
}

TEST(GpuMemory, SumsMatchingInstancesCaseInsensitively) {
  // Only the instances whose key matches d1e5 in either letter case count. The negative and NaN
  // readings add nothing and 1000.9 is cut to 1000, so the result is 1000 rather than 995.
  const std::vector<CounterItem> items = {
      {"luid_0x00000000_0x0000D1E5_phys_0", 1000.9},
      {"luid_0x00000000_0x0000d1e5_phys_1", -5},
      {"luid_0x00000000_0x0000aaaa_phys_0", 77},
      {"luid_0x00000000_0x0000d1e5_phys_2", std::numeric_limits<double>::quiet_NaN()},
  };
  EXPECT_EQ(sum_matching_counters(items, "0x00000000_0x0000d1e5"), 1000u);
}

// Builds an adapter whose key has the given low part and a high part of 0, so 0xD1E5 gives the key
// 0x00000000_0x0000d1e5. It has 8 GiB of dedicated memory.
GpuAdapter adapter_with_key(uint32_t low, std::string name = "A") {
  GpuAdapter a;
  a.name = std::move(name);
  a.luid = {low, 0};
  a.dedicated_video_memory = 8ull << 30;
  return a;
}

// For each engine type the busiest index wins, capped at 100: 3D sums to 130 and shows 100, and
// Copy takes 50 over 20. Usage is the busiest engine, and engines come out in name order. An
// adapter with no sums gets no engines, usage 0 and no temperature.
TEST(GpuInfos, EnginesTakeTheBusiestIndexCappedAt100) {
  const auto a = adapter_with_key(0xD1E5);
  const std::string k = "0x00000000_0x0000d1e5";
  EngineSums sums;
  sums[{k, 0, "3D"}] = 130;  // two processes at 60 and 70
  sums[{k, 0, "Copy"}] = 20;
  sums[{k, 1, "Copy"}] = 50;
  // This entry sits under another key, so it must land on neither adapter.
  sums[{"0x00000000_0x00000001", 0, "Other"}] = 99;  // another adapter's engine
  const auto infos = build_gpu_infos({a, adapter_with_key(0x42)}, sums, {}, {});
  ASSERT_EQ(infos.size(), 2u);
  ASSERT_EQ(infos[0].engines.size(), 2u);
  EXPECT_EQ(infos[0].engines[0], (std::pair<std::string, float>{"3D", 100.0f}));
  EXPECT_EQ(infos[0].engines[1], (std::pair<std::string, float>{"Copy", 50.0f}));
  EXPECT_EQ(infos[0].usage, 100.0f);
  EXPECT_EQ(infos[0].dedicated_total, 8ull << 30);
  EXPECT_TRUE(infos[1].engines.empty());
  EXPECT_EQ(infos[1].usage, 0.0f);
  EXPECT_FALSE(infos[1].temperature);
}

// One adapter with two engines, used by two processes; the same client open twice in one process.
struct OneAdapterMachine {
  FixtureTree tree;
  uint64_t now_ns = 0;
  // These are cumulative busy nanoseconds that write_fdinfo puts into the fdinfo files; tests
  // raise them between collections.
  uint64_t render_ns = 0, video_ns = 0, other_render_ns = 0;

  // card0 carries the PCI slot, vendor, device, memory and hwmon files. renderD128 shares its
  // slot, so both nodes name one adapter. The temperature file is in millidegrees, so 65500 reads
  // as 65.5.
  OneAdapterMachine() {
    tree.write("sys/class/drm/card0/device/uevent", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n");
    tree.write("sys/class/drm/card0/device/vendor", "0x1002\n");
    tree.write("sys/class/drm/card0/device/device", "0x73bf\n");
    tree.write("sys/class/drm/card0/device/mem_info_vram_total", "17163091968\n");
    tree.write("sys/class/drm/card0/device/mem_info_vram_used", "1048576\n");
    tree.write("sys/class/drm/card0/device/mem_info_gtt_used", "2097152\n");
    tree.write("sys/class/drm/card0/device/hwmon/hwmon3/temp1_input", "65500\n");
    tree.write("sys/class/drm/card0/device/hwmon/hwmon3/fan1_input", "0\n");
    tree.write("sys/class/drm/card0-DP-1/status", "connected\n");  // a connector, not a card
    tree.write("sys/class/drm/renderD128/device/uevent", "PCI_SLOT_NAME=0000:03:00.0\n");
    tree.symlink("proc/100/fd/5", "/dev/dri/renderD128");
    tree.symlink("proc/100/fd/6", "/dev/dri/renderD128");  // dup of the same client
    tree.symlink("proc/100/fd/7", "/tmp/not-a-device");
    tree.symlink("proc/200/fd/3", "/dev/dri/card0");
    // A client the process sampler's fd walk has not found (yet): not read.
    tree.symlink("proc/300/fd/4", "/dev/dri/renderD128");
    // This gfx count is large enough to stand out in pid_percent if this file were ever read.
    tree.write("proc/300/fdinfo/4", "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t11\n"
                                    "drm-engine-gfx:\t999999999 ns\n");
    write_fdinfo();
  }
  // The DRM files the process sampler found, as it hands them over.
  std::vector<platform::DrmFile> drm_files = {{100, 5, "renderD128"}, {100, 6, "renderD128"}, {200, 3, "card0"},
                                              {200, 9, "card0"} /* closed since */};
  // Rewrites fdinfo from the current counters. fds 5 and 6 share client id 7, so the sampler must
  // count that client once. fd 7 has no DRM keys.
  void write_fdinfo() {
    const std::string a = "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t7\n"
                          "drm-engine-gfx:\t" + std::to_string(render_ns) + " ns\n"
                          "drm-engine-dec:\t" + std::to_string(video_ns) + " ns\n";
    tree.write("proc/100/fdinfo/5", a);
    tree.write("proc/100/fdinfo/6", a);
    tree.write("proc/100/fdinfo/7", "pos:\t0\n");
    // No drm-pdev: the adapter is found through the device node.
    tree.write("proc/200/fdinfo/3", "drm-driver:\tamdgpu\ndrm-client-id:\t9\ndrm-engine-gfx:\t" +
                                        std::to_string(other_render_ns) + " ns\n");
  }
  // Each reading comes from the fixture roots for drm_files and is stamped with now_ns, so tests
  // control the elapsed time.
  CounterQuery query() {
    return CounterQuery([this] {
      CounterReading r = platform::read_counters({tree.path("proc"), tree.path("sys")}, drm_files);
      r.time_ns = now_ns;
      return r;
    });
  }
};

TEST(GpuFixture, OneAdapterTwoEnginesTwoProcesses) {
  OneAdapterMachine m;
  // With no pci.ids file, the name falls back to the vendor:device pair. Slot bus 03, with device
  // and function 0, gives the key low part 0x300.
  const auto adapters = list_gpu_adapters({m.tree.path("proc"), m.tree.path("sys")}, m.tree.path("no-pci.ids"));
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].name, "Carte graphique 1002:73bf");
  EXPECT_EQ(adapters[0].dedicated_video_memory, 17163091968u);
  EXPECT_EQ(platform::luid_key(adapters[0].luid), "0x00000000_0x00000300");

  // Vendor lines start at column 0, device lines one tab in and subsystem lines two tabs in. The
  // 73bf entry under vendor 1000 must not match, and the name joins the vendor and device names.
  m.tree.write("pci.ids", "# comment\n1000  Other Corp\n\t73bf  Not this one\n"
                          "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73be  Navi 20\n\t73bf  Navi 21\n"
                          "\t\t1002 0e3a  A board\n");
  EXPECT_EQ(list_gpu_adapters({m.tree.path("proc"), m.tree.path("sys")}, m.tree.path("pci.ids"))[0].name,
            "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21");

  auto query = m.query();
  query.collect();
  EXPECT_TRUE(sample_gpu(adapters, query).pid_percent.empty());  // one reading: no data yet

  // One second later, gfx at 300 ms is 30 %, dec at 800 ms is 80 %, and process 200's gfx at 600
  // ms is 60 %.
  m.now_ns = 1'000'000'000;
  m.render_ns = 300'000'000;
  m.video_ns = 800'000'000;
  m.other_render_ns = 600'000'000;
  m.write_fdinfo();
  query.collect();
  const GpuSample s = sample_gpu(adapters, query);
  ASSERT_EQ(s.gpus.size(), 1u);
  const GpuInfo& g = s.gpus[0];
  ASSERT_EQ(g.engines.size(), 2u);
  EXPECT_EQ(g.engines[0].first, "dec");
  EXPECT_FLOAT_EQ(g.engines[0].second, 80.0f);
  EXPECT_EQ(g.engines[1].first, "gfx");
  EXPECT_FLOAT_EQ(g.engines[1].second, 90.0f);  // 30 % + 60 %: the duplicated descriptor counts once
  EXPECT_FLOAT_EQ(g.usage, 90.0f);
  EXPECT_EQ(g.dedicated_used, 1048576u);
  EXPECT_EQ(g.shared_used, 2097152u);
  ASSERT_TRUE(g.temperature);
  EXPECT_FLOAT_EQ(*g.temperature, 65.5f);
  EXPECT_FALSE(g.fan_rpm);  // 0 means not reported
  EXPECT_FLOAT_EQ(s.pid_percent.at(100), 80.0f);  // busiest of its engines
  EXPECT_FLOAT_EQ(s.pid_percent.at(200), 60.0f);
  EXPECT_FALSE(s.pid_percent.count(300)) << "only the files the fd walk found are read";
}

// Cards are taken in numeric order up to card15. card3's vkms entry has no PCI slot and is
// dropped. Card n's bus n+1 gives a low part of (n+1) << 8, so adapters[3] is card4 and
// adapters[9] is card10.
TEST(GpuFixture, AtMostTheFirstSixteenCardsInCardOrder) {
  FixtureTree tree;
  for (int n = 0; n < 17; ++n)
    tree.write("sys/class/drm/card" + std::to_string(n) + "/device/uevent",
               n == 3 ? std::string("DRIVER=vkms\n") : fmt::format("PCI_SLOT_NAME=0000:{:02x}:00.0\n", n + 1));
  const auto adapters = list_gpu_adapters({tree.path("proc"), tree.path("sys")}, tree.path("no-pci.ids"));
  ASSERT_EQ(adapters.size(), 15u);  // card3 is no PCI adapter; card16 is past the first sixteen
  EXPECT_EQ(adapters[2].luid.low_part, 0x300u);
  EXPECT_EQ(adapters[3].luid.low_part, 0x500u);  // card10 sorts after card9, not after card1
  EXPECT_EQ(adapters[9].luid.low_part, 0xb00u);
}

// Both a card without a PCI slot and roots that do not exist give an empty list.
TEST(GpuFixture, NoDrmDevicesGiveNoAdapters) {
  FixtureTree tree;
  tree.write("sys/class/drm/card0/device/uevent", "DRIVER=simpledrm\n");  // not a PCI adapter
  EXPECT_TRUE(list_gpu_adapters({tree.path("proc"), tree.path("sys")}).empty());
  EXPECT_TRUE(list_gpu_adapters({tree.path("none"), tree.path("none")}).empty());
}

}  // namespace
}  // namespace mardelion
