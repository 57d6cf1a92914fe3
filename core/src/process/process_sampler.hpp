#pragma once
// The process sampler: one pass over /proc per tick gives the ProcessInfo records of the tick,
// with processor share, transfer rate and busiest thread measured against the process's own
// previous reading.
//
// How to call it (collector thread only, no lock):
//   ProcessSampler sampler;                                  // owned by the Collector
//   sample_processes(sampler, roots, 1.0, processors);       // priming in Collector::new; drop it
//   auto list = sample_processes(sampler, roots, dt, cpu.cores.size());   // each tick
//   auto sockets = socket_table(roots, sampler);             // net/socket_table.hpp, same tick
// The records come in /proc's order, PID 0 (the synthesised idle process) first. The kernel's
// threads are not listed: they are threads of one system process, their parent the kernel's
// thread daemon (flagged `kernel`), whose thread count, times and processor share are theirs.
// listening_ports, connections and gpu are left for the collector to fill, except that they are
// unknown from the start for a process whose open files the kernel refuses this user: its
// io_rate and handles are unknown in the same way when their files are refused, and so is its
// private memory when it shares pages copy-on-write and its smaps_rollup is refused.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.hpp"
#include "platform/counters.hpp"
#include "platform/roots.hpp"
#include "process/private_memory.hpp"
#include "process/proc_parse.hpp"
#include "process/socket_owners.hpp"
#include "process/stat_files.hpp"
#include "process/user_names.hpp"
#include "snapshot.hpp"

namespace mardelion {

// One thread's kernel + user time, in 100-ns units.
struct ThreadTime {
  uint32_t tid = 0;
  int64_t time = 0;
};

// One open file of a process, as its last listing found it: a socket's inode, a DRM device,
// or neither.
struct OpenFile {
  int fd = 0;
  uint64_t socket = 0;
  bool drm = false;
};

// What is kept of one process between two samples.
struct PrevProcess {
  std::string name, path, description, company, command_line, user, arch;
  uint32_t session_id = 0;
  // What the texts were read for: new texts are read when either changes (an exec).
  std::string comm;
  uint64_t start_code = 0, end_code = 0;
  bool name_follows_arguments = false;  // named from its first argument: read again with its files
  std::vector<ThreadTime> thread_times;  // sorted by tid
  int64_t create_time = 0;               // start time in ticks since boot
  int64_t cpu_time = 0;                  // 100-ns units
  uint64_t io_total = 0;
  // The last known totals of the children it collected since its io file was last read: the
  // kernel added them to its counters (process/reaped_io.hpp).
  uint64_t reaped_io = 0;
  // Unknown while the kernel refuses this user the process's fd folder (fd_count) or its
  // links (fds_refused: which sockets and devices it holds).
  std::optional<uint32_t> fd_count = 0u;
  bool fds_refused = false;
  uint64_t fds_listed = 0;  // the sample that last counted the open files
  std::vector<uint64_t> socket_inodes;
  std::vector<platform::DrmFile> drm_files;  // its open DRM device files, as of the last fd listing
  std::vector<OpenFile> open_files;          // sorted by fd: the next listing reads new numbers only
  ProcessPages pages;  // its memory reading, and whom it shares pages with
  uint32_t parent_pid = 0;
  // When its stat was last read (the sampler's monotonic clock) and its thread count then: its
  // processor share is measured over the time between its own two readings.
  uint64_t read_ns = 0;
  uint32_t threads = 0;
  bool zombie = false;  // it has ended: nothing but its stat is read any more
  uint64_t seen = 0;  // the sample that last saw this process
  // Whether it ran: its processor time or page faults moved. One that did not run since its
  // files were last read cannot have changed them by its own doing: only its stat is read, and
  // the rest waits for the idle round (its memory for a move of its resident size, which the
  // kernel's reclaim also makes). Between readings its figures are those of the last one.
  uint64_t faults = 0;
  uint64_t resident = 0;     // pages, from stat
  bool ran = false;          // it ran before its last reading: read again on the next sample
  double unread_secs = 0;    // seconds since its files were last read (sum of the dt's)
  std::optional<double> io_rate = 0.0;  // as of the last reading; unknown: its io file was refused
  uint64_t private_working_set = 0, private_bytes = 0;
};

// The PIDs that own a top-level window of the display, in any order; none when no display's
// window list could be read (no display, or its server went away).
using WindowOwners = std::function<std::optional<std::vector<uint32_t>>()>;

struct ProcessSampler {
  std::unordered_map<uint32_t, PrevProcess> previous;
  UserNames user_names;
  SocketOwners socket_owners;
  StatFiles stat_files;  // of processes and kernel threads
  uint32_t own_pid = 0;  // 0: this process's
  // Replaceable for fixture trees.
  long ticks_per_second = platform::clock_ticks_per_second();
  uint64_t (*boottime_ns)() = platform::boottime_ns;
  long page_size = 0;  // 0: the system's
  // The clock each process's reading is timed by.
  std::function<uint64_t()> monotonic_ns = platform::monotonic_ns;
  PageSharing sharing;  // the private-memory and sharing rules' settings and tick
  // The idle round: a process that did not run has its other files read again once it has gone
  // this long unread, so what it did in runs too short to move its processor time or page
  // faults (bytes read or written, files opened or closed) still shows. At most about this
  // share of the processes per second are read for it, so the round costs every tick alike.
  double idle_refresh_secs = 4.0;
  WindowOwners window_owners;  // empty: no display, no process has a window

  // What the last sample found, beside the records.
  bool windows_listed = false;               // the display's window list was read
  std::vector<platform::DrmFile> drm_files;  // open DRM device files of every process
  uint32_t kernel_holder = 0;                // PID of the kernel's thread daemon, 0 when unseen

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
  std::vector<ThreadTime> kernel_threads;  // the daemon's own thread, then the kernel's threads
  std::vector<platform::DrmFile> drm_scratch;
  std::vector<OpenFile> open_files;
  std::vector<uint32_t> window_pids;  // sorted
  std::vector<uint32_t> pids;
};

std::vector<ProcessInfo> sample_processes(ProcessSampler& sampler, const platform::SystemRoots& roots, double dt,
                                          unsigned processors);

// Lists the open files of every known process again to find socket owners; the socket table
// calls it when it meets a socket that no known process holds.
void rescan_socket_owners(ProcessSampler& sampler, const platform::SystemRoots& roots);

// The busiest thread: the first thread of `now` (in listing order) with the largest share of
// one processor above 0.5 %, among the threads that were already in `before` (sorted by tid).
// `elapsed` is the time between the two readings in 100-ns units.
std::optional<HotThread> busiest_thread(const std::vector<ThreadTime>& before, const std::vector<ThreadTime>& now,
                                        double elapsed);

// A process's share of the whole machine (0..100) from the processor time it used, `used`,
// over `elapsed` (both in 100-ns units) on `processors` logical processors. It is at most one
// processor per thread: the kernel's counters move in whole ticks of 10 ms, so a one-thread
// process read one second apart may show a tick (1 %) more than it could have used.
float process_share(uint64_t used, double elapsed, unsigned processors, uint32_t threads);

}  // namespace mardelion
