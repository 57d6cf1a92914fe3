// CPU cost of one file-lock lookup over every process, with the shared swarm of 500 idle
// processes running and one of them holding the file, beside the bare reader's pass.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "actions/file_locks.hpp"
#include "bare_reader.hpp"
#include "ratio_reporter.hpp"

namespace {

std::string held_file() {
  static const std::string path = [] {
    char name[] = "/tmp/mardelion-bench-lock-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

void file_lock_lookup(benchmark::State& state) {
  mardelion::bench::shared_swarm();
  const std::string path = held_file();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // this program holds it
  std::size_t holders = 0;
  for (auto _ : state) {
    auto answer = mardelion::who_locks_file(path);
    holders = answer ? answer->holders.size() : 0;
    benchmark::DoNotOptimize(holders);
  }
  state.counters["holders"] = static_cast<double>(holders);
  if (fd >= 0) ::close(fd);
}

}  // namespace

BENCHMARK(mardelion::bench::bare_reader_benchmark)->Name("bare_reader")->Unit(benchmark::kMillisecond);
BENCHMARK(file_lock_lookup)->Name("file_lock_lookup")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mardelion::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.ratio("file_lock_lookup", "bare_reader"))
    std::printf("ratio file_lock_lookup / bare reader (CPU time per pass): %.2f (target at most 2)\n", *ratio);
  ::unlink(held_file().c_str());
  benchmark::Shutdown();
}
