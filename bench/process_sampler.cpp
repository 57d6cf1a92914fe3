// One tick of process sampling (sample_processes plus the socket table) next to the bare
// reader, in the same run and with the same 500 idle processes, then the memory held after
// 1,000 samples of that stable process set. Prints the ratio to the bare reader at the end.
// Run it with: build/<dir>/bench/process_sampler (a Release build with MARDELION_BENCH=ON).

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <thread>

#include "bare_reader.hpp"
#include "ratio_reporter.hpp"
#include "net/socket_table.hpp"
#include "platform/file_reader.hpp"
#include "process/proc_parse.hpp"
#include "process/process_sampler.hpp"

namespace {

using namespace mardelion;

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

uint64_t resident_kib() {
  char buf[256] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  unsigned long size = 0, resident = 0;
  std::sscanf(buf, "%lu %lu", &size, &resident);
  return uint64_t(resident) * uint64_t(::sysconf(_SC_PAGESIZE)) / 1024;
}

// state.range(0) = 1 forces listing every fd folder, as on kernels before 6.2 whose fd
// folders do not give their entry count as their size.
// Bytes of heap in use: unlike the resident size, not blurred by pages the allocator keeps.
uint64_t heap_in_use_kib() { return uint64_t(::mallinfo2().uordblks) / 1024; }

void sampler_benchmark(benchmark::State& state) {
  bench::shared_swarm();
  const platform::SystemRoots roots;
  ProcessSampler sampler;
  if (state.range(0) == 1) sampler.fd_sizes = 0;
  SocketTableState sockets;
  sample_processes(sampler, roots, 1.0, processors());  // priming, as the collector does
  socket_table(sockets, roots, sampler);
  size_t processes = 0, owners = 0;
  for (auto _ : state) {
    auto list = sample_processes(sampler, roots, 1.0, processors());
    auto table = socket_table(sockets, roots, sampler);
    processes = list.size();
    owners = table.size();
    benchmark::DoNotOptimize(list);
    benchmark::DoNotOptimize(table);
  }
  state.counters["processes"] = double(processes);
  state.counters["socket_owners"] = double(owners);
}

// The process list alone, to tell its cost from the socket table's.
void processes_only_benchmark(benchmark::State& state) {
  bench::shared_swarm();
  const platform::SystemRoots roots;
  ProcessSampler sampler;
  sample_processes(sampler, roots, 1.0, processors());
  for (auto _ : state) {
    auto list = sample_processes(sampler, roots, 1.0, processors());
    benchmark::DoNotOptimize(list);
  }
}

// The private pages of every process read from its smaps_rollup in one pass: what a tick costs
// at worst, should every process's resident size have moved since its rollup was read more
// than the refresh interval ago (the sampler reads a process's rollup at most that often).
void rollups_benchmark(benchmark::State& state) {
  bench::shared_swarm();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    if (std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])))
      files.push_back((entry.path() / "smaps_rollup").string());
  std::string buffer;
  size_t read = 0;
  for (auto _ : state) {
    read = 0;
    for (const auto& f : files)
      if (platform::read_file_at(AT_FDCWD, f.c_str(), buffer) && parse_smaps_rollup(buffer)) ++read;
    benchmark::DoNotOptimize(buffer);
  }
  state.counters["rollups"] = double(read);
}

void memory_benchmark(benchmark::State& state) {
  bench::shared_swarm();
  const platform::SystemRoots roots;
  for (auto _ : state) {
    ProcessSampler sampler;
    SocketTableState sockets;
    for (int i = 0; i < 10; ++i) {  // warm up: caches and buffers at their working size
      sample_processes(sampler, roots, 1.0, processors());
      socket_table(sockets, roots, sampler);
    }
    const uint64_t before = resident_kib();
    const uint64_t heap_before = heap_in_use_kib();
    for (int i = 0; i < 1000; ++i) {
      auto list = sample_processes(sampler, roots, 1.0, processors());
      auto table = socket_table(sockets, roots, sampler);
      benchmark::DoNotOptimize(list);
      benchmark::DoNotOptimize(table);
    }
    const uint64_t after = resident_kib();
    const uint64_t heap_after = heap_in_use_kib();
    state.counters["heap_before_kib"] = double(heap_before);
    state.counters["heap_after_kib"] = double(heap_after);
    state.counters["rss_before_kib"] = double(before);
    state.counters["rss_after_kib"] = double(after);
    state.counters["growth_kib"] = double(int64_t(after) - int64_t(before));
  }
}

}  // namespace

BENCHMARK(mardelion::bench::bare_reader_benchmark)->Name("bare_reader")->Unit(benchmark::kMillisecond);
BENCHMARK(sampler_benchmark)->Name("sample_processes+socket_table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(processes_only_benchmark)->Name("sample_processes")->Unit(benchmark::kMillisecond);
BENCHMARK(rollups_benchmark)->Name("every_smaps_rollup")->Unit(benchmark::kMillisecond);
BENCHMARK(memory_benchmark)->Name("memory_over_1000_samples")->Iterations(1)->Unit(benchmark::kMillisecond);

// A few sockets opened before the swarm starts, so every child holds them too and the
// socket table has owners to find across all 500 processes.
void open_sockets() {
  for (int type : {SOCK_STREAM, SOCK_STREAM, SOCK_DGRAM}) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) continue;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && type == SOCK_STREAM) ::listen(fd, 4);
  }
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  open_sockets();
  mardelion::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"sample_processes+socket_table/0", "sample_processes+socket_table/1"})
    if (const auto ratio = reporter.ratio(name, "bare_reader"))
      std::printf("ratio %s / bare reader (CPU time per pass): %.2f (target at most 1.5)\n", name, *ratio);
  if (const auto ratio = reporter.ratio("every_smaps_rollup", "bare_reader"))
    std::printf("ratio every_smaps_rollup / bare reader: %.2f (the worst tick's extra cost)\n", *ratio);
  benchmark::Shutdown();
}
