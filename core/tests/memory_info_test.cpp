/*
 * Checks memory_info on fixture /proc and /sys trees and on the live machine. Each figure is
 * traced to its source: /proc/meminfo fields in kB turned into bytes, the thread count from
 * loadavg, the handle count from file-nr, the commit limit chosen by overcommit_memory, and
 * compressed memory from zram mm_stat plus the zswap pool. Damaged, missing, overflowing and
 * repeated inputs run through case tables, so each figure's fallback is pinned down.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "fixture_tree.hpp"
#include "system/memory.hpp"

namespace mardelion {
namespace {

using testing::FixtureTree;

// meminfo figures are in kB, while memory_info reports bytes.
constexpr uint64_t KiB = 1024;

platform::SystemRoots roots_of(const FixtureTree& tree) { return {tree.path("proc"), tree.path("sys")}; }

const char* kMeminfo =
    "MemTotal:       24682156 kB\n"
    "MemFree:        23837604 kB\n"
    "MemAvailable:   24302020 kB\n"
    "Buffers:            3604 kB\n"
    "Cached:           651996 kB\n"
    "SwapTotal:       2097148 kB\n"
    "KReclaimable:      61372 kB\n"
    "Slab:              93136 kB\n"
    "SReclaimable:      61000 kB\n"
    "SUnreclaim:        31764 kB\n"
    "KernelStack:        2928 kB\n"
    "CommitLimit:    12341076 kB\n"
    "Committed_AS:      97212 kB\n"
    "HugePages_Total:       0\n";

// Cached is Cached plus Buffers, the paged pool is KReclaimable, the nonpaged pool is SUnreclaim
// plus KernelStack, and commit is Committed_AS. Threads come from the 179 after the slash in
// loadavg, and handles from the first file-nr field.
TEST(MemoryInfo, EveryFigureFromItsSource) {
  FixtureTree tree;
  tree.write("proc/meminfo", kMeminfo);
  tree.write("proc/loadavg", "1.32 0.77 0.34 3/179 10280\n");
  tree.write("proc/sys/fs/file-nr", "627\t0\t2465735\n");
  tree.write("proc/sys/vm/overcommit_memory", "0\n");
  const MemoryInfo m = memory_info(roots_of(tree));
  EXPECT_EQ(m.total, 24682156 * KiB);
  EXPECT_EQ(m.available, 24302020 * KiB);
  EXPECT_EQ(m.commit, 97212 * KiB);
  EXPECT_EQ(m.commit_limit, (24682156 + 2097148) * KiB);  // heuristic overcommit: memory + swap
  EXPECT_EQ(m.cached, (651996 + 3604) * KiB);
  EXPECT_EQ(m.paged_pool, 61372 * KiB);
  EXPECT_EQ(m.nonpaged_pool, (31764 + 2928) * KiB);
  EXPECT_EQ(m.compressed, 0u);
  EXPECT_EQ(m.thread_count, 179u);
  EXPECT_EQ(m.handle_count, 627u);

  tree.write("proc/sys/vm/overcommit_memory", "2\n");  // strict: the kernel enforces CommitLimit
  EXPECT_EQ(memory_info(roots_of(tree)).commit_limit, 12341076 * KiB);
}

// Compressed memory is what holds the compressed pages in RAM: every zram device's
// mem_used_total plus the zswap pool.
TEST(MemoryInfo, CompressedFromZramAndZswap) {
  // mm_stat's third column, 1200000, is the byte count that is taken.
  const char* zram0 = "  4096000  1024000  1200000        0  1300000      12       0      3\n";
  // zram1 counts with only five columns, loop0's mm_stat is ignored, and Zswapped never adds to
  // the total.
  const struct {
    const char* meminfo;
    std::vector<std::pair<const char*, const char*>> devices;  // /sys/block entry, mm_stat
    uint64_t compressed;
  } cases[] = {
      {"MemTotal: 100 kB\n", {}, 0},
      {"MemTotal: 100 kB\nZswap: 0 kB\nZswapped: 0 kB\n", {{"zram0", "0 0 0 0 0 0 0 0 0\n"}}, 0},  // idle device
      {"MemTotal: 100 kB\n", {{"zram0", zram0}}, 1200000},
      {"MemTotal: 100 kB\nZswap: 2048 kB\nZswapped: 9000 kB\n", {}, 2048 * KiB},  // the pool, not what it stands for
      {"Zswap: 10 kB\n", {{"zram0", zram0}, {"zram1", "1 2 300 0 0\n"}, {"loop0", "9 9 9 9\n"}}, 1200000 + 300 + 10 * KiB},
      {"MemTotal: 100 kB\n", {{"zram0", "1 2\n"}, {"zram1", "1 2 x\n"}, {"zram2", nullptr}}, 0},  // damaged or no mm_stat
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    tree.write("proc/meminfo", c.meminfo);
    // sys/block exists even when no device is listed.
    tree.mkdir("sys/block");
    for (const auto& [device, mm_stat] : c.devices) {
      tree.mkdir(std::string("sys/block/") + device);
      if (mm_stat) tree.write(std::string("sys/block/") + device + "/mm_stat", mm_stat);
    }
    EXPECT_EQ(memory_info(roots_of(tree)).compressed, c.compressed) << c.meminfo;
  }
}

// With KReclaimable absent, SReclaimable stands in for the paged pool.
TEST(MemoryInfo, OlderKernelWithoutKReclaimableUsesSlabReclaimable) {
  FixtureTree tree;
  tree.write("proc/meminfo", "MemTotal: 100 kB\nSReclaimable: 7 kB\n");
  EXPECT_EQ(memory_info(roots_of(tree)).paged_pool, 7 * KiB);
}

// A proc folder with no files leaves these figures at 0.
TEST(MemoryInfo, MissingOrDamagedSourcesGiveZeroFigures) {
  {
    FixtureTree tree;
    tree.mkdir("proc");
    const MemoryInfo m = memory_info(roots_of(tree));
    EXPECT_EQ(m.total, 0u);
    EXPECT_EQ(m.commit_limit, 0u);
    EXPECT_EQ(m.thread_count, 0u);
    EXPECT_EQ(m.handle_count, 0u);
  }
  // How the cases fall out: the truncated 1024 k leaves available at 0, and 1/ carries no thread
  // count. A MemTotal line without its colon is skipped, and MB is not a kB figure. An overflowing
  // kB value gives a total of 0, while counts past 32 bits saturate to UINT32_MAX. 2^64-1 kB
  // saturates in the byte conversion, and -1 handles give 0.
  const struct {
    const char* meminfo;
    const char* loadavg;
    const char* file_nr;
    uint64_t total;
    uint64_t available;
    uint32_t threads;
    uint32_t handles;
  } cases[] = {
      // Truncated in the middle of a figure's unit: that figure is absent, the ones before stay.
      {"MemTotal: 2048 kB\nMemAvailable: 1024 k", "0.1 0.2 0.3 1/", "12", 2048 * KiB, 0, 0, 12},
      {"MemTotal: abc kB\nMemAvailable: 5 kB\n", "0.1 0.2 0.3 1/x 5", "", 0, 5 * KiB, 0, 0},
      {"MemTotal 2048 kB\nMemAvailable: 1 MB\n", "0.1 0.2 0.3", "x 0 1", 0, 0, 0, 0},
      {"MemTotal: 99999999999999999999 kB\n", "0 0 0 1/99999999999 1", "99999999999 0 0", 0, 0, UINT32_MAX,
       UINT32_MAX},
      {"MemTotal: 18446744073709551615 kB\n", "0 0 0 1/7 1", "-1 0 0", UINT64_MAX, 0, 7, 0},  // saturated
      {"MemTotal: 4 kB\nMemTotal: 8 kB\n", "", "", 4 * KiB, 0, 0, 0},  // the first line wins
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    tree.write("proc/meminfo", c.meminfo);
    tree.write("proc/loadavg", c.loadavg);
    tree.write("proc/sys/fs/file-nr", c.file_nr);
    const MemoryInfo m = memory_info(roots_of(tree));
    EXPECT_EQ(m.total, c.total) << c.meminfo;
    EXPECT_EQ(m.available, c.available) << c.meminfo;
    EXPECT_EQ(m.thread_count, c.threads) << c.loadavg;
    EXPECT_EQ(m.handle_count, c.handles) << c.file_nr;
  }
}

// The real machine: total and available are /proc/meminfo's figures in bytes.
std::map<std::string, uint64_t> read_meminfo_kib() {
  // Keeps each line whose second field parses as a number, keyed by the first field without its
  // trailing colon.
  std::ifstream in("/proc/meminfo");
  std::map<std::string, uint64_t> figures;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t value = 0;
    if (fields >> key >> value) figures[key.substr(0, key.size() - 1)] = value;
  }
  return figures;
}

// Total must match exactly; available only has to fall between the two surrounding reads.
TEST(MemoryInfoLive, MatchesProcMeminfo) {
  const auto before = read_meminfo_kib();
  const MemoryInfo m = memory_info();
  const auto after = read_meminfo_kib();
  EXPECT_EQ(m.total, before.at("MemTotal") * KiB);
  // Available memory moves between reads: it must lie within what the two reads saw, give or
  // take 64 MiB of other activity.
  const uint64_t low = std::min(before.at("MemAvailable"), after.at("MemAvailable")) * KiB;
  const uint64_t high = std::max(before.at("MemAvailable"), after.at("MemAvailable")) * KiB;
  // 64u << 20 is 64 MiB.
  EXPECT_GE(m.available + (64u << 20), low);
  EXPECT_LE(m.available, high + (64u << 20));
  EXPECT_GT(m.thread_count, 0u);
  EXPECT_GT(m.handle_count, 0u);
  EXPECT_GT(m.commit_limit, 0u);
}

}  // namespace
}  // namespace mardelion
