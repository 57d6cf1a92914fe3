#pragma once
// The yardstick for sampling costs: reads what a process sampler must read at the least
// (/proc/[pid]/stat, statm and io of every process, plus /proc/stat and /proc/meminfo) and
// parses nothing. Its cost is mostly kernel time and differs a lot between machines, so
// sampling targets are stated as ratios to it, measured in the same program run.
//
// In another benchmark program:
//   #include "bare_reader.hpp"
//   BENCHMARK(mardelion::bench::bare_reader_benchmark)->Name("bare_reader");

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include "process_swarm.hpp"

namespace mardelion::bench {

struct BarePass {
  size_t processes = 0;  // process folders seen
  size_t files = 0;      // files read
  size_t bytes = 0;      // bytes read
};

class BareReader {
 public:
  BareReader() : proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~BareReader() {
    if (proc_ >= 0) ::close(proc_);
  }
  BareReader(const BareReader&) = delete;
  BareReader& operator=(const BareReader&) = delete;

  BarePass pass() {
    BarePass p;
    read_into(p, "stat");
    read_into(p, "meminfo");
    const int listing = ::openat(proc_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return p;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
      ::close(listing);
      return p;
    }
    char path[64];
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      ++p.processes;
      for (const char* file : {"stat", "statm", "io"}) {
        size_t n = 0;
        const char* name = entry->d_name;
        while (name[n] && n < sizeof path - 8) path[n] = name[n], ++n;
        path[n++] = '/';
        for (const char* f = file; *f;) path[n++] = *f++;
        path[n] = '\0';
        read_into(p, path);
      }
    }
    ::closedir(dir);
    return p;
  }

 private:
  void read_into(BarePass& p, const char* name) {
    const int fd = ::openat(proc_, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // a process that ended, or io of another user's process
    for (;;) {
      const ssize_t n = ::read(fd, buffer_, sizeof buffer_);
      if (n <= 0) break;
      p.bytes += static_cast<size_t>(n);
    }
    ::close(fd);
    ++p.files;
  }

  int proc_;
  char buffer_[8192];
};

// CPU time per pass (user + system), with the shared swarm of 500 idle processes running.
inline void bare_reader_benchmark(benchmark::State& state) {
  shared_swarm();
  BareReader reader;
  BarePass last;
  for (auto _ : state) {
    last = reader.pass();
    benchmark::DoNotOptimize(last);
  }
  state.counters["processes"] = static_cast<double>(last.processes);
  state.counters["files"] = static_cast<double>(last.files);
  state.counters["bytes"] = static_cast<double>(last.bytes);
}

}  // namespace mardelion::bench
