#pragma once
// The process sampler: one pass over /proc per tick gives the ProcessInfo records of the tick,
// with processor share, transfer rate and busiest thread measured against the previous tick.
//
// How to call it (collector thread only, no lock):
//   ProcessSampler sampler;                                  // owned by the Collector
//   sample_processes(sampler, roots, 1.0, processors);       // priming in Collector::new; drop it
//   auto list = sample_processes(sampler, roots, dt, cpu.cores.size());   // each tick
//   auto sockets = socket_table(roots, sampler);             // net/socket_table.hpp, same tick
// The records come in /proc's order, PID 0 (the synthesised idle process) first.
// listening_ports, connections and gpu are left for the collector to fill.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.hpp"
#include "platform/roots.hpp"
#include "process/socket_owners.hpp"
#include "process/user_names.hpp"
#include "snapshot.hpp"

namespace mardelion {

// One thread's kernel + user time, in 100-ns units.
struct ThreadTime {
  uint32_t tid = 0;
  int64_t time = 0;
};

// What is kept of one process between two samples.
struct PrevProcess {
  std::string name, path, description, company, command_line, user, arch;
  uint32_t session_id = 0;
  // What the texts were read for: new texts are read when either changes (an exec).
  std::string comm;
  uint64_t start_code = 0, end_code = 0;
  std::vector<ThreadTime> thread_times;  // sorted by tid
  int64_t create_time = 0;               // start time in ticks since boot
  int64_t cpu_time = 0;                  // 100-ns units
  uint64_t io_total = 0;
  uint32_t fd_count = 0;
  uint64_t fds_listed = 0;  // the sample that last counted the open files
  std::vector<uint64_t> socket_inodes;
  uint64_t seen = 0;  // the sample that last saw this process
};

struct ProcessSampler {
  std::unordered_map<uint32_t, PrevProcess> previous;
  UserNames user_names;
  SocketOwners socket_owners;
  // Replaceable for fixture trees.
  long ticks_per_second = platform::clock_ticks_per_second();
  uint64_t (*boottime_ns)() = platform::boottime_ns;
  long page_size = 0;  // 0: the system's

  // Internal: scratch space reused from tick to tick, so a stable process set allocates
  // nothing once warmed up.
  uint64_t generation = 0;
  int fd_sizes = -1;  // -1 not checked yet, 0 count by listing, 1 the folder's size is the count
  std::string file;
  std::string link;
  std::string fd_names;  // NUL-separated
  std::vector<char> dirents, sub_dirents;
  std::vector<uint64_t> inodes;
  std::vector<ThreadTime> threads;
  std::vector<uint32_t> pids;
};

std::vector<ProcessInfo> sample_processes(ProcessSampler& sampler, const platform::SystemRoots& roots, double dt,
                                          unsigned processors);

// Lists the open files of every known process again to find socket owners; the socket table
// calls it when it meets a socket that no known process holds.
void rescan_socket_owners(ProcessSampler& sampler, const platform::SystemRoots& roots);

// The busiest thread: the first thread of `now` (in listing order) with the largest share of
// one processor above 0.5 %, among the threads that were already in `before` (sorted by tid).
// `elapsed` is the tick's length in 100-ns units.
std::optional<HotThread> busiest_thread(const std::vector<ThreadTime>& before, const std::vector<ThreadTime>& now,
                                        double elapsed);

}  // namespace mardelion
