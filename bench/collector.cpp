// Costs of one collector tick beside the bare /proc reader, with 500 idle processes running:
// one whole Collector::sample (also with a made-up graphics adapter, whose per-process usage
// is read from the DRM files the process sampler found), the analyser over that snapshot, and
// the work done under the write lock when a tick is published (history fold and two swaps).
// Prints the ratios of Collector::sample to the bare reader's pass at the end.
//
// `collector --thread-cpu [seconds] [processes]` instead runs the collector thread at 1 s for
// that long (60 by default) with a swarm of that many idle processes (500 by default), and
// prints its processor use as % of one core beside that of htop and btop started at the same
// interval in detached tmux sessions, and that of the bare reader's pass once a second.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "bare_reader.hpp"
#include "ratio_reporter.hpp"
#include "engine/analyser.hpp"
#include "engine/collector.hpp"
#include "engine/collector_thread.hpp"
#include "engine/shared_state.hpp"

namespace {

using namespace mardelion;

void collector_sample(benchmark::State& state) {
  bench::shared_swarm();
  auto collector = make_system_collector();
  std::size_t processes = 0;
  for (auto _ : state) {
    Collector::Tick tick = collector->sample();
    processes = tick.snapshot.processes.size();
    benchmark::DoNotOptimize(tick);
  }
  state.counters["processes"] = static_cast<double>(processes);
}

// This machine's /sys, but with one made-up PCI graphics adapter in class/drm: every entry is
// a link to the real one except class/drm.
class SysWithMadeUpAdapter {
 public:
  SysWithMadeUpAdapter() {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/mardelion-bench-sys-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    root_ = pattern;
    for (const auto& e : fs::directory_iterator("/sys"))
      if (e.path().filename() != "class") fs::create_directory_symlink(e.path(), root_ / e.path().filename());
    fs::create_directories(root_ / "class");
    for (const auto& e : fs::directory_iterator("/sys/class"))
      if (e.path().filename() != "drm") fs::create_directory_symlink(e.path(), root_ / "class" / e.path().filename());
    const fs::path device = root_ / "class/drm/card0/device";
    fs::create_directories(device);
    auto write = [&](const char* name, const char* text) { std::ofstream(device / name) << text; };
    write("uevent", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n");
    write("vendor", "0x1002\n");
    write("device", "0x73bf\n");
    write("mem_info_vram_total", "17163091968\n");
    write("mem_info_vram_used", "1048576\n");
    write("mem_info_gtt_used", "2097152\n");
  }
  ~SysWithMadeUpAdapter() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);  // removes the links, not their targets
  }
  platform::SystemRoots roots() const { return {"/proc", root_}; }

 private:
  std::filesystem::path root_;
};

void collector_sample_with_adapter(benchmark::State& state) {
  bench::shared_swarm();
  SysWithMadeUpAdapter sys;
  auto collector = make_system_collector(sys.roots());
  std::size_t processes = 0, adapters = 0;
  for (auto _ : state) {
    Collector::Tick tick = collector->sample();
    processes = tick.snapshot.processes.size();
    adapters = tick.snapshot.gpus.size();
    benchmark::DoNotOptimize(tick);
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["adapters"] = static_cast<double>(adapters);
}

Snapshot machine_snapshot() {
  bench::shared_swarm();
  auto collector = make_system_collector();
  return collector->sample().snapshot;
}

// Ticks of `dt` seconds: at 1 s a process adds a memory point every tenth tick; at 10 s every
// process adds one on every tick and both leak fits are computed again (the worst tick).
void analyse(benchmark::State& state, double dt) {
  const Snapshot snapshot = machine_snapshot();
  AnalyserState analyser;
  const IgnoredNames ignored = {"ignored.exe"};
  for (int i = 0; i < 1000; ++i) analyse_processes(analyser, snapshot, dt, ignored);  // spans past 10 min
  for (auto _ : state) {
    auto alerts = analyse_processes(analyser, snapshot, dt, ignored);
    benchmark::DoNotOptimize(alerts);
  }
  state.counters["processes"] = static_cast<double>(snapshot.processes.size());
}

// Exactly what publish_tick does while it holds the write lock, on a full history.
void write_lock_body(benchmark::State& state) {
  const Snapshot snapshot = machine_snapshot();
  LiveData live;
  for (int i = 0; i < 700; ++i) live.history.record(snapshot, 1.0);
  SnapshotPtr fresh = std::make_shared<const Snapshot>(snapshot);
  std::vector<Alert> alerts(3);
  for (auto _ : state) {
    live.history.record(*fresh, 1.0);
    live.snapshot.swap(fresh);
    live.alerts.swap(alerts);
    benchmark::ClobberMemory();
  }
}

// The whole publication, allocation and freeing of the previous snapshot included.
void publish(benchmark::State& state) {
  const Snapshot snapshot = machine_snapshot();
  SharedState shared;
  for (auto _ : state) publish_tick(shared, snapshot, 1.0, {});
}

// utime + stime in clock ticks from a /proc stat file (the fields after the command's ')').
std::optional<double> cpu_seconds(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> collector_thread_stat() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "collecte") return task.path() / "stat";
  }
  return std::nullopt;
}

int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A monitor of the same kind started in a detached tmux session, whose processor time is read
// beside the collector thread's.
class PeerMonitor {
 public:
  // The session's name holds our PID: a run beside another one on the same machine neither
  // takes nor ends the other's sessions.
  PeerMonitor(std::string name, const std::string& command)
      : name_(std::move(name)), session_("mardelion-bench-" + name_ + "-" + std::to_string(::getpid())) {
    if (run_program({"tmux", "new-session", "-d", "-s", session_, "-x", "200", "-y", "50", command}) != 0) return;
    started_ = true;
    const std::string file = "/tmp/" + session_ + "-pid";
    if (run_program({"sh", "-c", "tmux list-panes -t " + session_ + " -F '#{pane_pid}' > " + file}) != 0) return;
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid) stat_ = std::filesystem::path("/proc") / std::to_string(pid) / "stat";
    std::error_code gone;
    std::filesystem::remove(file, gone);
  }
  ~PeerMonitor() {
    if (started_) run_program({"tmux", "kill-session", "-t", session_});
  }
  PeerMonitor(const PeerMonitor&) = delete;
  PeerMonitor& operator=(const PeerMonitor&) = delete;

  void start() { before_ = stat_ ? cpu_seconds(*stat_) : std::nullopt; }
  void stop() { after_ = stat_ ? cpu_seconds(*stat_) : std::nullopt; }
  void print(const char* label, double wall) const {
    if (before_ && after_)
      std::printf("%-22s %6.2f %% of one core\n", label, (*after_ - *before_) / wall * 100);
    else
      std::printf("%-22s not measured (%s or tmux unavailable)\n", label, name_.c_str());
  }

 private:
  std::string name_, session_;
  bool started_ = false;
  std::optional<std::filesystem::path> stat_;
  std::optional<double> before_, after_;
};

// The processor time of this thread, in seconds.
double thread_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The collector thread at 1 s for `seconds` with `extra` idle processes, beside htop and btop
// (at 1 s too) started at the same time; then the bare reader's pass on the same machine.
int thread_cpu(int seconds, size_t extra) {
  auto& swarm = bench::shared_swarm(extra);
  // btop keeps its settings in its own folder; this one asks for one update a second.
  const std::string btop_home = "/tmp/mardelion-bench-btop";
  std::filesystem::create_directories(btop_home + "/btop");
  std::ofstream(btop_home + "/btop/btop.conf") << "update_ms = 1000\n";
  const bool have_btop = run_program({"sh", "-c", "command -v btop >/dev/null"}) == 0;
  PeerMonitor htop("htop", "exec htop -d 10");
  std::optional<PeerMonitor> btop;
  if (have_btop) btop.emplace("btop", "exec env XDG_CONFIG_HOME=" + btop_home + " LANG=C.UTF-8 btop --utf-force");

  auto shared = std::make_shared<SharedState>();
  CollectorArgs args;
  args.shared = shared;
  CollectorThread thread = CollectorThread::start(std::move(args));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // past the first ticks of all three
  const auto stat = collector_thread_stat();
  if (!stat) {
    std::fprintf(stderr, "collector thread not found\n");
    return 1;
  }
  const auto c0 = cpu_seconds(*stat);
  htop.start();
  if (btop) btop->start();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto c1 = cpu_seconds(*stat);
  htop.stop();
  if (btop) btop->stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const SnapshotPtr latest = read_latest(*shared);
  thread.stop_and_join();

  // The bare reader's pass, once a second as well: its processor time per pass.
  bench::BareReader reader;
  bench::BarePass pass;
  const int passes = 20;
  const double b0 = thread_seconds();
  for (int i = 0; i < passes; ++i) pass = reader.pass();
  const double bare = (thread_seconds() - b0) / passes;

  std::printf("swarm: %zu idle processes; processes listed: %zu (of %zu /proc folders); ticks: %llu\n",
              swarm.size(), latest->processes.size(), pass.processes,
              static_cast<unsigned long long>(latest->sequence));
  if (c0 && c1) std::printf("%-22s %6.2f %% of one core over %.0f s\n", "collector thread (1 s)", (*c1 - *c0) / wall * 100, wall);
  htop.print("htop -d 10", wall);
  if (btop)
    btop->print("btop update_ms 1000", wall);
  else
    std::printf("%-22s not installed\n", "btop");
  std::printf("%-22s %6.2f %% of one core (%.2f ms a pass, %zu files)\n", "bare reader at 1 s", bare * 100,
              bare * 1000, pass.files);
  return 0;
}

}  // namespace

BENCHMARK(mardelion::bench::bare_reader_benchmark)->Name("bare_reader")->Unit(benchmark::kMicrosecond);
BENCHMARK(collector_sample)->Unit(benchmark::kMicrosecond);
BENCHMARK(collector_sample_with_adapter)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(analyse, steady_1s, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(analyse, worst_tick, 10.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_lock_body)->Unit(benchmark::kMicrosecond);
BENCHMARK(publish)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--thread-cpu") == 0)
    return thread_cpu(argc >= 3 ? std::atoi(argv[2]) : 60, argc >= 4 ? static_cast<size_t>(std::atol(argv[3])) : 500);
  benchmark::Initialize(&argc, argv);
  mardelion::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("collector_sample", "bare_reader"))
    std::printf("collector_sample / bare_reader = %.2f (target: at most 2)\n", *ratio);
  if (const auto ratio = reporter.ratio("collector_sample_with_adapter", "bare_reader"))
    std::printf("collector_sample_with_adapter / bare_reader = %.2f (target: at most 2)\n", *ratio);
  benchmark::Shutdown();
  return 0;
}
