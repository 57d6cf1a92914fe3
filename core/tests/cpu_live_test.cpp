// Processor figures on the machine running the tests.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "system/cpu.hpp"

namespace mardelion {
namespace {

// What the kernel lists, read here without the code under test: the "cpuN" lines of
// /proc/stat (online processors), the first "model name" and the "cpu MHz" values of cpuinfo.
struct KernelView {
  size_t stat_processors = 0;
  std::string model_name;
  std::vector<double> mhz;
};

KernelView kernel_view() {
  KernelView view;
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);)
    if (line.size() > 3 && line.starts_with("cpu") && std::isdigit(static_cast<unsigned char>(line[3])))
      ++view.stat_processors;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (key == "model name" && view.model_name.empty()) view.model_name = value;
    if (key == "cpu MHz") view.mhz.push_back(std::stod(value));
  }
  return view;
}

TEST(CpuLive, OneEntryPerOnlineProcessorAndTheKernelsName) {
  const KernelView kernel = kernel_view();
  ASSERT_GT(kernel.stat_processors, 0u);
  CpuState state = read_cpu_static();
  sample_cpu(state, std::nullopt);
  const CpuInfo info = sample_cpu(state, std::nullopt);
  EXPECT_EQ(info.cores.size(), kernel.stat_processors);
  EXPECT_EQ(logical_cpu_count(), kernel.stat_processors);
  if (!kernel.model_name.empty()) {
    EXPECT_EQ(info.name, kernel.model_name);
  }
}

// A machine without cpufreq (most virtual machines) shows the mean "cpu MHz" of cpuinfo.
TEST(CpuLive, ClockWithoutCpufreqIsTheMeanOfCpuinfo) {
  if (std::filesystem::exists("/sys/devices/system/cpu/cpu0/cpufreq")) GTEST_SKIP() << "this machine has cpufreq";
  const KernelView kernel = kernel_view();
  if (kernel.mhz.empty()) GTEST_SKIP() << "cpuinfo gives no clock here";
  double mean = 0;
  for (const double v : kernel.mhz) mean += v / static_cast<double>(kernel.mhz.size());
  CpuState state = read_cpu_static();
  const CpuInfo info = sample_cpu(state, std::nullopt);
  ASSERT_GT(mean, 0.0);
  // The kernel may move the figures between the two reads on real hardware: 5 % is plenty
  // to tell the mean from 0 or from one processor's reading scaled wrongly.
  EXPECT_NEAR(info.mhz, mean, mean * 0.05) << "cpuinfo mean " << mean;
}

// Measures `span` of time, optionally while a thread spins on processor `pinned`.
CpuInfo measure(CpuState& state, std::chrono::milliseconds span, int pinned) {
  std::atomic<bool> stop{false};
  std::thread spinner;
  if (pinned >= 0) {
    std::atomic<bool> placed{false};
    spinner = std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(pinned, &set);
      ::sched_setaffinity(0, sizeof set, &set);  // 0: this thread
      placed = true;
      volatile uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
    while (!placed) std::this_thread::yield();
  }
  sample_cpu(state, std::nullopt);
  std::this_thread::sleep_for(span);
  const CpuInfo info = sample_cpu(state, std::nullopt);
  stop = true;
  if (spinner.joinable()) spinner.join();
  return info;
}

// Other work on the machine (parallel builds) may load any processor, so the spinner goes to
// the idlest one, and a loaded moment is tried again a few times. The pinned processor must
// be near 100 % and the busiest; that the others stay low can only be seen while the machine
// is otherwise quiet, so a saturated machine (every processor busy on every try) settles for
// the first two.
TEST(CpuLive, PinnedBusyLoopShowsOnItsProcessor) {
  CpuState state = read_cpu_static();
  const size_t count = logical_cpu_count();
  if (count < 2) GTEST_SKIP() << "one processor";
  std::string last;
  bool shown_while_loaded = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const CpuInfo quiet = measure(state, std::chrono::milliseconds(200), -1);
    ASSERT_EQ(quiet.cores.size(), count);
    const int target = static_cast<int>(std::min_element(quiet.cores.begin(), quiet.cores.end()) - quiet.cores.begin());
    const CpuInfo busy = measure(state, std::chrono::milliseconds(600), target);
    ASSERT_EQ(busy.cores.size(), count);
    float others_max = 0, others_sum = 0;
    for (size_t i = 0; i < count; ++i) {
      if (static_cast<int>(i) == target) continue;
      if (busy.cores[i] > others_max) others_max = busy.cores[i];
      others_sum += busy.cores[i];
    }
    const float pinned = busy.cores[target];
    const float others_mean = others_sum / static_cast<float>(count - 1);
    last = "processor " + std::to_string(target) + " at " + std::to_string(pinned) + " %, others up to " +
           std::to_string(others_max) + " %, mean " + std::to_string(others_mean) + " %";
    if (pinned > 80.f && pinned + 5.f >= others_max) {
      if (others_mean < 50.f) return;
      shown_while_loaded = true;
    }
  }
  if (shown_while_loaded) {
    std::cout << "[   NOTE   ] machine busy on every try; others not checked (" << last << ")\n";
    return;
  }
  FAIL() << last;
}

}  // namespace
}  // namespace mardelion
