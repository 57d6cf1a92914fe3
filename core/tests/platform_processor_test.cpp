/*
 * Checks the processor readers against fake proc and sys trees built for each test: tick totals
 * from proc/stat, model name and core count from proc/cpuinfo, base clock from the cpufreq files,
 * and the mean of the "cpu MHz" lines. Damaged input is expected to give fewer entries or an empty
 * optional rather than a failure; only a missing proc/stat makes the read fail. The online
 * processor count alone is checked against the real /sys.
 */
#include "platform/processor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixture_tree.hpp"
#include "platform/clock.hpp"

namespace mardelion::platform {
namespace {

using mardelion::testing::FixtureTree;

SystemRoots roots_of(const FixtureTree& tree) { return {tree.path("proc"), tree.path("sys")}; }

// 100-ns units per clock tick on this machine.
int64_t unit() { return 10'000'000 / clock_ticks_per_second(); }

// The aggregate "cpu " line and the intr and ctxt lines give no entry; cpu0 and cpu2 give one
// each, in file order, with none made up for the missing cpu1.
TEST(ProcessorTimes, ReadsEachProcessorLineInOrder) {
  FixtureTree tree;
  tree.write("proc/stat",
             "cpu  10 20 30 40 50 60 70 80 0 0\n"
             "cpu0 1 2 3 4 5 6 7 8 9 10\n"
             "cpu2 100 0 50 1000 0 0 0 0\n"  // offline processors leave gaps in the numbering
             "intr 12345 1 2 3\n"
             "ctxt 999\n");
  std::vector<ProcessorTimes> times{{9, 9, 9}};  // cleared first
  std::string buffer;
  ASSERT_TRUE(read_processor_times(roots_of(tree), times, buffer));
  ASSERT_EQ(times.size(), 2u);
  // idle = idle + iowait; user = user + nice; kernel = system + irq + softirq + steal + idle.
  EXPECT_EQ(times[0], (ProcessorTimes{(4 + 5) * unit(), (3 + 6 + 7 + 8 + 4 + 5) * unit(), (1 + 2) * unit()}));
  // cpu2 has only eight figures: idle 1000, kernel 50 + 1000 = 1050, user 100 + 0.
  EXPECT_EQ(times[1], (ProcessorTimes{1000 * unit(), 1050 * unit(), 100 * unit()}));
}

// Reading stops at the first damaged processor line, keeps the ones before it and still returns
// true; a line that only starts with cpu, like cpufoo, is passed over, and a last line counts
// without its line end.
TEST(ProcessorTimes, DamagedFilesGiveTheProcessorsBeforeTheDamage) {
  const struct {
    const char* content;
    size_t count;
  } cases[] = {
      {"cpu  1 1 1 1\ncpu0 1 2 3 4\ncpu1 5 6", 1},      // truncated in the middle of a line
      {"cpu0 1 2 3 4\ncpu1 1 2 x 4\ncpu2 1 2 3 4\n", 1},  // garbage in a figure
      {"cpu0 1 2 3 4\ncpu1 -1 2 3 4\n", 1},                // a sign is no tick count
      {"cpu0 1 2 3\n", 0},                                  // fewer than four figures
      {"cpu0 1 2 3 99999999999999999999999\n", 0},          // overflowing figure
      {"cpu0 1 2 3 4", 1},                                  // no final line end
      {"", 0},
      {"intr 1 2 3\n", 0},
      {"cpufoo 1 2 3 4\ncpu0 1 2 3 4\n", 1},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    tree.write("proc/stat", c.content);
    std::vector<ProcessorTimes> times;
    std::string buffer;
    EXPECT_TRUE(read_processor_times(roots_of(tree), times, buffer)) << c.content;
    EXPECT_EQ(times.size(), c.count) << c.content;
  }
}

// Eight figures of 2^64 - 1 each: every total comes out as INT64_MAX / 4 instead of a wrapped sum.
TEST(ProcessorTimes, HugeTickCountsAreCappedInsteadOfOverflowing) {
  FixtureTree tree;
  const std::string max = "18446744073709551615 ";
  tree.write("proc/stat", "cpu0 " + max + max + max + max + max + max + max + max + "\n");
  std::vector<ProcessorTimes> times;
  std::string buffer;
  ASSERT_TRUE(read_processor_times(roots_of(tree), times, buffer));
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].user_time, INT64_MAX / 4);
  EXPECT_EQ(times[0].idle_time, INT64_MAX / 4);
  EXPECT_EQ(times[0].kernel_time, INT64_MAX / 4);
}

// Without proc/stat the read fails and the vector is emptied, not left with its old entry.
TEST(ProcessorTimes, MissingFileIsAFailure) {
  FixtureTree tree;
  std::vector<ProcessorTimes> times{{1, 1, 1}};
  std::string buffer;
  EXPECT_FALSE(read_processor_times(roots_of(tree), times, buffer));
  EXPECT_TRUE(times.empty());
}

// Eight logical processors over two physical ids and two core ids give 4 distinct (physical id,
// core id) pairs; the last block, with no topology, adds no core, and its name does not replace
// the first.
TEST(ProcessorDescription, ModelNameAndDistinctCores) {
  FixtureTree tree;
  // Two packages, two cores each, two threads per core; one block without topology.
  std::string cpuinfo;
  int n = 0;
  for (int package = 0; package < 2; ++package)
    for (int core = 0; core < 2; ++core)
      for (int thread = 0; thread < 2; ++thread)
        cpuinfo += "processor\t: " + std::to_string(n++) + "\nmodel name\t:   Intel(R) Xeon(R)  \nphysical id\t: " +
                   std::to_string(package) + "\ncore id\t\t: " + std::to_string(core) + "\n\n";
  cpuinfo += "processor\t: 8\nmodel name\t: autre\n";
  tree.write("proc/cpuinfo", cpuinfo);
  const auto d = read_processor_description(roots_of(tree));
  EXPECT_EQ(d.model_name, "   Intel(R) Xeon(R)  ");  // raw: the caller trims
  EXPECT_EQ(d.physical_cores, 4u);
}

// A core id without a physical id still counts, once per distinct value (two blocks with core id 3
// give 1); a core id that is no number counts nothing. The name is the raw text after the colon,
// so "trunc" keeps its leading space.
TEST(ProcessorDescription, MissingPiecesAreUnknown) {
  const struct {
    const char* content;
    std::optional<std::string> name;
    uint32_t cores;
  } cases[] = {
      {"processor\t: 0\nBogoMIPS\t: 50.00\n", std::nullopt, 0},           // no model name, no topology
      {"processor\t: 0\nmodel name\t:\ncore id\t: 0\n", "", 1},           // empty name stays empty
      {"processor : 0\ncore id : 3\n\nprocessor : 1\ncore id : 3\n", std::nullopt, 1},  // no physical id
      {"processor : 0\ncore id : x\n", std::nullopt, 0},                  // malformed id
      {"model name : trunc", " trunc", 0},                                 // truncated file
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    tree.write("proc/cpuinfo", c.content);
    const auto d = read_processor_description(roots_of(tree));
    EXPECT_EQ(d.model_name, c.name) << c.content;
    EXPECT_EQ(d.physical_cores, c.cores) << c.content;
  }
  FixtureTree empty;
  const auto d = read_processor_description(roots_of(empty));
  EXPECT_FALSE(d.model_name);
  EXPECT_EQ(d.physical_cores, 0u);
}

// base_frequency wins over cpuinfo_max_freq when it parses; both are in kHz and round to the
// nearest MHz, so 2095993 gives 2096, not 2095. A garbage base_frequency falls back to the
// maximum; an empty maximum leaves nothing.
TEST(BaseMhz, BaseFrequencyThenMaximumThenNothing) {
  const char* folder = "sys/devices/system/cpu/cpu0/cpufreq/";
  FixtureTree tree;
  EXPECT_FALSE(read_base_mhz(roots_of(tree)));
  tree.write(std::string(folder) + "cpuinfo_max_freq", "3500000\n");
  EXPECT_EQ(read_base_mhz(roots_of(tree)), 3500u);
  tree.write(std::string(folder) + "base_frequency", "2095993\n");
  EXPECT_EQ(read_base_mhz(roots_of(tree)), 2096u);
  tree.write(std::string(folder) + "base_frequency", "garbage\n");
  EXPECT_EQ(read_base_mhz(roots_of(tree)), 3500u);
  tree.write(std::string(folder) + "cpuinfo_max_freq", "");
  EXPECT_FALSE(read_base_mhz(roots_of(tree)));
}

// Worked: (1000 + 3000.5 + 2000) / 3 = 2000.1666...; in the damaged case only 1000 and 3000 parse,
// giving 2000. No valid line gives no mean.
TEST(MeanProcessorMhz, MeanOfTheCpuMhzLines) {
  const struct {
    const char* content;
    std::optional<double> mhz;
  } cases[] = {
      {"processor\t: 0\ncpu MHz\t\t: 2096.037\n\nprocessor\t: 1\ncpu MHz\t\t: 2096.037\n", 2096.037},
      {"cpu MHz : 1000.000\ncpu MHz : 3000.500\ncpu MHz : 2000\n", 2000.1666666666667},
      {"cpu MHz : 1000\ncpu MHz : x\ncpu MHz : \ncpu MHz : -5\ncpu MHz : 3000\n", 2000.0},  // damaged ones left out
      {"cpu MHz : 1200,5\n", std::nullopt},  // a comma is no decimal point here
      {"processor : 0\nBogoMIPS : 50.00\n", std::nullopt},  // no clock given (some ARM kernels)
      {"cpu MHz : 1500", 1500.0},                              // no final line end
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto mhz = mean_processor_mhz(c.content);
    ASSERT_EQ(mhz.has_value(), c.mhz.has_value()) << c.content;
    if (mhz) {
      EXPECT_DOUBLE_EQ(*mhz, *c.mhz) << c.content;
    }
  }
  FixtureTree none;
  std::string buffer;
  EXPECT_FALSE(read_mean_processor_mhz(roots_of(none), buffer));
}

// The kernel's list of online processors ("0-3,6"), counted here without the code under test.
uint32_t count_online_list() {
  std::ifstream in("/sys/devices/system/cpu/online");
  std::string list;
  std::getline(in, list);
  uint32_t count = 0;
  std::istringstream ranges(list);
  // Worked: "0-3,6" counts 3 - 0 + 1 = 4, then 1, so 5 in all; a missing file gives an empty list
  // and 0.
  for (std::string range; std::getline(ranges, range, ',');) {
    const size_t dash = range.find('-');
    const unsigned first = std::stoul(range.substr(0, dash));
    const unsigned last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
    count += last - first + 1;
  }
  return count;
}

TEST(OnlineProcessorCount, MatchesTheKernelsOnlineList) {
  const uint32_t listed = count_online_list();
  // 0 here means the file was missing or empty, and the comparison below would prove nothing.
  ASSERT_GT(listed, 0u) << "no /sys/devices/system/cpu/online";
  EXPECT_EQ(online_processor_count(), listed);
}

}  // namespace
}  // namespace mardelion::platform
