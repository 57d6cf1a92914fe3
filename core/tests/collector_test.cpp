/*
 * Tests of the collector's sampling against fake sources. Each Rig builds a Collector over
 * FakeSources and a test clock, and building it already primes the rates; each test then moves the
 * clock and reads one tick. FakeSources writes every call into the rig's log so the order of steps
 * can be checked. It also moves the clock inside uptime_ms, so a tick's own cost shows in the
 * snapshot. The tests cover step order, the floor on elapsed time, the drive refresh period, how
 * each process is completed from the graphics and socket maps, and disk order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/collector.hpp"

namespace mardelion {
namespace {

// Sources that log each call and return what the test put in them.
struct FakeSources final : CollectorSources {
  // Both point into the owning Rig, which outlives the sources it hands to its collector.
  std::vector<std::string>* log;
  uint64_t* clock_ns;
  CpuInfo cpu;
  std::vector<ProcessInfo> processes;
  GpuSample gpu;
  SocketTable sockets;
  std::vector<DiskInfo> disk_list;
  uint64_t uptime = 0;
  uint64_t tick_cost_ns = 0;  // time the fake clock moves while a tick samples
  // The processor count passed to each sample_processes call, so a test can tell whether it came
  // from the tick's core entries or from the logical count.
  std::vector<unsigned> processor_counts;

  FakeSources(std::vector<std::string>* l, uint64_t* c) : log(l), clock_ns(c) {}
  // Fixed at 8 so it differs from the four core entries the Rig sets up.
  uint32_t logical_cpu_count() override { return 8; }
  void collect_counters() override { log->push_back("counters"); }
  CpuInfo sample_cpu() override {
    log->push_back("cpu");
    return cpu;
  }
  MemoryInfo memory_info() override {
    log->push_back("memory");
    MemoryInfo m;
    m.total = 100;
    m.compressed = 77;  // the memory step's own figure (zram, zswap) stands
    return m;
  }
  std::vector<ProcessInfo> sample_processes(double dt, unsigned processors) override {
    log->push_back(fmt::format("processes {}", dt));
    processor_counts.push_back(processors);
    return processes;
  }
  GpuSample sample_gpu() override {
    log->push_back("gpu");
    return gpu;
  }
  SocketTable socket_table() override {
    log->push_back("sockets");
    return sockets;
  }
  void refresh_drives() override { log->push_back("drives"); }
  std::string computer_name() override {
    log->push_back("computer");
    return "poste";
  }
  uint64_t uptime_ms() override {
    log->push_back("uptime");
    *clock_ns += tick_cost_ns;
    return uptime;
  }
  std::vector<DiskInfo> disks(double dt) override {
    log->push_back(fmt::format("disks {}", dt));
    return disk_list;
  }
  std::vector<NetInterface> sample_interfaces(double dt) override {
    log->push_back(fmt::format("interfaces {}", dt));
    return {};
  }
};

struct Rig {
  std::vector<std::string> log;
  // Starts far from zero so that the -3 s step still leaves a valid unsigned time.
  uint64_t now_ns = 1'000'000'000'000;
  FakeSources* sources = nullptr;
  std::unique_ptr<Collector> collector;

  // The setup runs before the Collector is built, because building it already calls the sources to
  // prime them.
  explicit Rig(std::function<void(FakeSources&)> setup = {}) {
    auto s = std::make_unique<FakeSources>(&log, &now_ns);
    s->cpu.cores = {1, 2, 3, 4};
    if (setup) setup(*s);
    sources = s.get();
    collector = std::make_unique<Collector>(std::move(s), [this] { return now_ns; });
  }
  Collector::Tick tick_after(double seconds) {
    // Going through double lets a negative step move the clock backwards, for the floor cases.
    now_ns = static_cast<uint64_t>(static_cast<double>(now_ns) + seconds * 1e9);
    return collector->sample();
  }
};

TEST(CollectorSample, PrimesThenRunsTheStepsInOrder) {
  Rig rig;
  // Priming calls only counters, cpu, processes, interfaces and disks, each with a dt of 1;
  // memory, gpu and sockets wait for the first tick.
  EXPECT_EQ(rig.log, (std::vector<std::string>{"counters", "cpu", "processes 1", "interfaces 1", "disks 1"}));
  EXPECT_EQ(rig.sources->processor_counts, std::vector<unsigned>{8});
  rig.log.clear();
  rig.tick_after(1.5);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"counters", "cpu", "memory", "uptime", "processes 1.5", "gpu", "sockets",
                                               "drives", "computer", "disks 1.5", "interfaces 1.5"}));
  EXPECT_EQ(rig.sources->processor_counts.back(), 4u);  // this tick's processor entries
}

TEST(CollectorSample, ElapsedTimeHasAFloor) {
  const struct {
    double step_seconds;
    double dt;
  } cases[] = {{0.010, 0.05}, {0.0, 0.05}, {-3.0, 0.05}, {0.05, 0.05}, {0.2, 0.2}, {2.0, 2.0}};
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_NEAR(rig.tick_after(c.step_seconds).dt, c.dt, 1e-9) << c.step_seconds;
  }
}

TEST(CollectorSample, SequenceAndDriveRefreshTicks) {
  Rig rig;
  std::vector<uint64_t> refreshed_on;
  for (uint64_t expected = 1; expected <= 46; ++expected) {
    rig.log.clear();
    const auto tick = rig.tick_after(1.0);
    EXPECT_EQ(tick.snapshot.sequence, expected);
    if (std::find(rig.log.begin(), rig.log.end(), "drives") != rig.log.end()) refreshed_on.push_back(expected);
  }
  // Drives are refreshed on the first tick and then every fifteenth tick: 1, 16, 31, 46.
  EXPECT_EQ(refreshed_on, (std::vector<uint64_t>{1, 16, 31, 46}));
}

// A process whose open files the kernel refused comes from the sampler with its sockets and
// graphics share unknown.
ProcessInfo with_files_refused(uint32_t pid) {
  ProcessInfo p;
  p.pid = pid;
  p.listening_ports.reset();
  p.connections.reset();
  p.gpu.reset();
  return p;
}

TEST(CollectorSample, CompletesEachProcess) {
  Rig rig([](FakeSources& s) {
    ProcessInfo a, b, c, d;
    a.pid = 10;
    b.pid = 20;
    b.name = "Memory Compression";
    b.private_working_set = 111;
    c.pid = 30;
    d.pid = 40;
    d.name = "Memory Compression";
    d.private_working_set = 222;
    s.processes = {a, b, c, d, with_files_refused(50)};
    s.gpu.gpus.resize(1);
    // PID 99 is in the graphics map but matches no process, so no process takes its share.
    s.gpu.pid_percent = {{10, 42.5f}, {99, 7}, {50, 3}};
    s.sockets[10] = SocketInfo{{80, 443}, 3, {77}};
    s.sockets[40] = SocketInfo{{}, 0};
    // Process 50's files were refused, yet both maps hold entries for it, to show those entries
    // are ignored.
    s.sockets[50] = SocketInfo{{22}, 1};
  });
  const Snapshot s = rig.tick_after(1).snapshot;
  ASSERT_EQ(s.processes.size(), 5u);
  EXPECT_EQ(s.processes[0].gpu, 42.5f);
  EXPECT_EQ(s.processes[0].listening_ports, (std::vector<uint16_t>{80, 443}));
  EXPECT_EQ(s.processes[0].connections, 3u);
  EXPECT_EQ(s.processes[0].shared_connections, std::vector<uint64_t>{77});
  EXPECT_EQ(s.processes[2].gpu, 0.0f);  // in neither map
  EXPECT_EQ(s.processes[2].listening_ports, std::vector<uint16_t>{});
  EXPECT_EQ(s.processes[2].connections, 0u);
  // Unknown stays unknown, whatever the maps hold for its PID.
  EXPECT_FALSE(s.processes[4].gpu.has_value());
  EXPECT_FALSE(s.processes[4].listening_ports.has_value());
  EXPECT_FALSE(s.processes[4].connections.has_value());
  // No process stands for compressed memory here: one that happens to bear the other
  // platform's name for it changes nothing.
  EXPECT_EQ(s.memory.compressed, 77u);
}

TEST(CollectorSample, WithoutAnAdapterNoProcessUsesOne) {
  Rig rig([](FakeSources& s) { s.processes = {with_files_refused(50)}; });
  const Snapshot s = rig.tick_after(1).snapshot;
  ASSERT_EQ(s.processes.size(), 1u);
  // With no adapter listed, the share is 0 even for a process whose share was unknown; its
  // connections stay unknown.
  EXPECT_EQ(s.processes[0].gpu, 0.0f);
  EXPECT_FALSE(s.processes[0].connections.has_value());
}

TEST(CollectorSample, DisksSortedByNameBytesAndFiguresKept) {
  Rig rig([](FakeSources& s) {
    // Names compare byte by byte, so "Disque 10" sorts before "Disque 2", and the two "Disque 1"
    // entries keep their input order.
    s.disk_list = {{"Disque 2", 5}, {"Disque 10", 1}, {"Disque 1", 7}, {"Disque 1", 8}, {"Disque", 9}};
    s.uptime = 3'725'999;
    s.tick_cost_ns = 3'500'000;
  });
  const Snapshot s = rig.tick_after(1).snapshot;
  std::vector<std::pair<std::string, float>> disks;
  for (const auto& d : s.disks) disks.emplace_back(d.name, d.active);
  EXPECT_EQ(disks, (std::vector<std::pair<std::string, float>>{
                       {"Disque", 9}, {"Disque 1", 7}, {"Disque 1", 8}, {"Disque 10", 1}, {"Disque 2", 5}}));
  // Uptime comes in milliseconds and is truncated to seconds: 3,725,999 ms gives 3725.
  EXPECT_EQ(s.uptime, 3725u);
  EXPECT_FLOAT_EQ(s.sample_ms, 3.5f);
  EXPECT_EQ(s.computer, "poste");
  EXPECT_EQ(s.memory.total, 100u);
}

TEST(CollectorSample, WithoutProcessorEntriesProcessesUseTheLogicalCount) {
  // With no core entries, sample_processes gets the logical count of 8 instead.
  Rig rig([](FakeSources& s) { s.cpu.cores.clear(); });
  rig.tick_after(1);
  EXPECT_EQ(rig.sources->processor_counts.back(), 8u);
}

}  // namespace
}  // namespace mardelion
