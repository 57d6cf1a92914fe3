#include "process/process_sampler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "counter_math.hpp"
#include "platform/file_reader.hpp"
#include "platform/system_bus.hpp"
#include "process/proc_dir.hpp"
#include "process/proc_parse.hpp"
#include "process/reaped_io.hpp"
#include "process/zombie.hpp"
#include "text/fields.hpp"
#include "text/shell_words.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

// Longer command lines are left empty rather than held in every snapshot.
constexpr size_t max_command_line = 70000;

struct Tick {
  ProcessSampler& s;
  int proc_dir;
  long tps;
  unsigned processors;
  double elapsed;      // T, 100-ns units
  double cpu_divisor;  // processors × T
  uint64_t now_ticks;  // boot clock in ticks
  double dt = 0;                 // seconds since the previous sample
  size_t idle_reads_left = 0;    // this tick's share of the idle round
  std::optional<size_t> holder;  // where the kernel's thread daemon is in the output
  bool holder_kept = false;
};

constexpr std::string_view drm_device_folder = "/dev/dri/";

using proc::PidFolder;

// `child`, known until now, has ended and been collected: its totals went to the counters of its
// last parent, whose next reading takes them off.
void child_collected(ProcessSampler& s, const PrevProcess& child) {
  if (!child.io_rate || child.parent_pid == 0) return;  // its counters were closed to this user
  const auto parent = s.previous.find(child.parent_pid);
  if (parent != s.previous.end()) parent->second.reaped_io = saturating_add(parent->second.reaped_io, child.io_total);
}

// The known children gone from this sample's listing were collected before the walk reads
// their parents. Those that go during the walk are noted where their stat can no longer be read:
// one whose parent the walk read before it comes off the parent's next reading. Had it gone
// in the short time between the listing and that parent's reading of this sample, that reading
// holds its total, and the next one loses up to as much of the parent's own.
void note_unlisted_children(ProcessSampler& s) {
  for (const auto& [pid, p] : s.previous)
    if (pid != 0 && !std::binary_search(s.pids.begin(), s.pids.end(), pid)) child_collected(s, p);
}

// What collected children added to the counters of `p` since they were last read: nothing for a
// process that ignores SIGCHLD, whose ended children the kernel collects. Only a process that
// lost children has its status read for it.
uint64_t reaped_transfers(ProcessSampler& s, PidFolder& folder, const PrevProcess& p) {
  if (p.reaped_io == 0) return 0;
  if (proc::read_small_at(folder.base(), folder("status"), s.file) && ignores_child_exit(s.file)) return 0;
  return p.reaped_io;
}

void read_texts(ProcessSampler& s, int pid_dir, const PidStat& st, std::string_view comm, PrevProcess& p) {
  p.comm.assign(comm);
  p.start_code = st.start_code;
  p.end_code = st.end_code;
  p.path.clear();
  p.command_line.clear();
  p.arch.clear();
  p.user.clear();
  p.description.clear();  // no version resources on this system
  p.company.clear();
  p.session_id = 0;
  const bool kernel_thread = (st.flags & kernel_thread_flag) != 0;
  s.link.clear();
  if (!kernel_thread && proc::read_link_at(pid_dir, "exe", s.link)) {
    p.path = make_valid_utf8_uncomposed(s.link);
    p.arch = elf_arch(proc::read_head_at(pid_dir, "exe", 20));
  }
  s.file.clear();
  if (!kernel_thread && platform::read_file_at(pid_dir, "cmdline", s.file) && !s.file.empty() &&
      s.file.size() <= max_command_line)
    p.command_line = shell_command_line(s.file);
  p.name = make_valid_utf8(listed_name(comm, s.link, s.file));
  p.name_follows_arguments = !kernel_thread && named_by_first_argument(comm, s.link);
  if (kernel_thread && st.parent_pid == 0) {  // the kernel's thread daemon
    p.user = "Système";
    p.description = "Linux Kernel & System";
  } else if (proc::read_small_at(pid_dir, "status", s.file)) {
    if (auto uid = parse_status_real_uid(s.file)) p.user = s.user_names.name(*uid);
  }
  // The login session is the one whose scope the process runs in: the audit id of
  // /proc/[pid]/sessionid is missing for sessions started without one ("c1").
  if (!kernel_thread && proc::read_small_at(pid_dir, "cgroup", s.file))
    if (auto id = platform::session_of_cgroup(s.file)) p.session_id = platform::session_number(*id);
}

// A name taken from the first argument follows the title the program writes there; the rest
// of the command line keeps what it was started with.
void follow_first_argument(ProcessSampler& s, PidFolder& folder, std::string_view comm, PrevProcess& p) {
  s.file.clear();
  if (!platform::read_file_at(folder.base(), folder("cmdline"), s.file) || s.file.size() > max_command_line) return;
  const std::string_view name = listed_name(comm, p.path, s.file);
  if (name != p.name) p.name = make_valid_utf8(name);  // the same name allocates nothing
}

// Lists the fd folder (`fd_path` under `base`) once: counts the entries and, unless the count
// equals `unchanged_at`, finds its socket inodes (into s.inodes) and DRM devices. The link of a
// descriptor number that `known` (the last listing, sorted) held is not read again: what it was
// then, it most likely still is. One closed and opened again under its number between two
// listings is missed; a socket left without owner that way sends the socket table to
// rescan_socket_owners, whose listing (no `known`) reads every link. None when the folder
// cannot be listed, and then `refused` tells whether the kernel refused it to this user.
std::optional<uint32_t> list_fds(ProcessSampler& s, uint32_t pid, int base, const char* fd_path,
                                 std::optional<uint32_t> unchanged_at, const PrevProcess* known, bool& resolved,
                                 bool& refused) {
  resolved = false;
  refused = false;
  proc::Fd dir = proc::open_dir(base, fd_path);
  if (!dir) {
    refused = proc::is_refusal(errno);
    return std::nullopt;
  }
  uint32_t count = 0;
  s.fd_names.clear();
  const bool ok = proc::for_each_entry(dir.get(), s.sub_dirents, [&](std::string_view name) {
    ++count;
    s.fd_names.append(name);
    s.fd_names.push_back('\0');
  });
  if (!ok) {
    refused = proc::is_refusal(errno);
    return std::nullopt;
  }
  if (unchanged_at && *unchanged_at == count) return count;
  s.inodes.clear();
  s.drm_scratch.clear();
  s.open_files.clear();
  for (size_t at = 0; at < s.fd_names.size();) {
    const char* entry = s.fd_names.c_str() + at;
    at += std::strlen(entry) + 1;
    int fd = -1;
    if (!text::parse_number(std::string_view(entry), fd)) continue;
    // Our own kept stat files are neither sockets nor devices: their links are not read.
    if (pid == s.own_pid && s.stat_files.holds(fd)) continue;
    OpenFile file{fd};
    const auto before = known ? std::lower_bound(known->open_files.begin(), known->open_files.end(), fd,
                                                 [](const OpenFile& f, int n) { return f.fd < n; })
                              : std::vector<OpenFile>::const_iterator{};
    if (known && before != known->open_files.end() && before->fd == fd) {
      file = *before;
      if (file.drm)
        for (const auto& d : known->drm_files)
          if (d.fd == fd) s.drm_scratch.push_back(d);
    } else {
      if (!proc::read_link_at(dir.get(), entry, s.link)) continue;
      if (auto inode = proc::socket_inode(s.link)) {
        file.socket = *inode;
      } else if (std::string_view(s.link).substr(0, drm_device_folder.size()) == drm_device_folder) {
        file.drm = true;
        s.drm_scratch.push_back({0, fd, s.link.substr(drm_device_folder.size())});
      }
    }
    if (file.socket != 0) s.inodes.push_back(file.socket);
    s.open_files.push_back(file);
  }
  std::sort(s.open_files.begin(), s.open_files.end(), [](const OpenFile& a, const OpenFile& b) { return a.fd < b.fd; });
  resolved = true;
  return count;
}

void record_sockets(ProcessSampler& s, uint32_t pid, PrevProcess& p) {
  s.socket_owners.update(pid, p.socket_inodes, s.inodes);
  p.socket_inodes.assign(s.inodes.begin(), s.inodes.end());
  p.drm_files.swap(s.drm_scratch);
  for (auto& f : p.drm_files) f.pid = pid;
  p.open_files.swap(s.open_files);
}

// Samples an idle process's fd folder waits, where the folder must be listed to be counted.
constexpr uint64_t idle_fd_listing_interval = 4;

// Counts the open files, and looks for socket inodes only when that count moved. Where the
// kernel gives the count as the fd folder's size, an unchanged process costs one stat; where
// it does not, a process that used no processor time keeps its count for a few samples (it
// can hardly have opened or closed anything) and a new socket of it is found by the socket
// table's own search. The kernel gives the folder's size to any user, but its listing and
// links only to the process's own user (and root): for another user's process the count may
// be known while its sockets and devices are not.
std::optional<uint32_t> update_fds(ProcessSampler& s, uint32_t pid, PidFolder& folder, bool kept, bool moved,
                                   PrevProcess& p) {
  if (s.fd_sizes != 1 && kept && !moved && s.generation - p.fds_listed < idle_fd_listing_interval) return p.fd_count;
  p.fds_listed = s.generation;
  const std::optional<uint32_t> before = kept ? p.fd_count : std::nullopt;
  const int base = folder.base();
  const char* fd_path = folder("fd");
  std::optional<uint32_t> count;
  bool resolved = false;
  bool refused = false;
  if (s.fd_sizes == 1) {
    // The size stays the count: a listing of our own folder would also count the descriptor
    // it is listed through.
    const auto size = proc::size_at(base, fd_path);
    if (size && *size >= 0)
      count = saturate_u32(uint64_t(*size));
    else if (!size)
      refused = proc::is_refusal(errno);
    // A refused listing is tried again on the idle round only: a process that runs keeps its
    // owner, and each try is a failed open.
    if (count && (count != before || (p.fds_refused && !moved))) {
      bool listing_refused = false;
      list_fds(s, pid, base, fd_path, std::nullopt, kept && !p.fds_refused ? &p : nullptr, resolved, listing_refused);
      p.fds_refused = listing_refused;
    }
  } else {
    count = list_fds(s, pid, base, fd_path, before, kept && !p.fds_refused ? &p : nullptr, resolved, refused);
  }
  if (!count || refused || p.fds_refused) {  // no sockets known
    if (!p.socket_inodes.empty()) s.socket_owners.forget(pid, p.socket_inodes);
    p.socket_inodes.clear();
    p.drm_files.clear();
    p.open_files.clear();
  }
  if (!count) {  // a refusal leaves the count unknown; a process gone has none
    p.fds_refused = refused;
    p.fd_count = refused ? std::nullopt : std::optional<uint32_t>(0u);
    return p.fd_count;
  }
  if (resolved) {
    record_sockets(s, pid, p);
    p.fds_refused = false;
  }
  p.fd_count = *count;
  return *count;
}

struct ThreadPass {
  uint32_t listed = 0;
  bool all_stopped = true;
};

ThreadPass read_threads(ProcessSampler& s, int pid_dir, long tps) {
  ThreadPass pass;
  s.threads.clear();
  proc::Fd task = proc::open_dir(pid_dir, "task");
  if (!task) return pass;
  proc::for_each_entry(task.get(), s.sub_dirents, [&](std::string_view name) {
    uint32_t tid = 0;
    if (!text::is_decimal(name) || std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc())
      return;
    char file[48];
    std::snprintf(file, sizeof file, "%u/stat", tid);
    if (!proc::read_small_at(task.get(), file, s.file)) return;  // the thread ended meanwhile
    auto st = parse_pid_stat(s.file);
    if (!st) return;
    ++pass.listed;
    if (st->state != 'T') pass.all_stopped = false;
    s.threads.push_back({tid, ticks_to_100ns(st->utime + st->stime, uint64_t(tps))});
  });
  return pass;
}

// The time between a process's own two readings, in 100-ns units: a walk over every process
// can take most of a second under load, so the tick's length is not each process's. The tick's
// length stands in before a second reading.
double own_elapsed(const Tick& t, uint64_t before_ns, uint64_t now_ns) {
  if (before_ns == 0 || now_ns <= before_ns) return t.elapsed;
  return std::max(double(now_ns - before_ns) / 100.0, 1.0);
}

// Whether the process whose stat reads 'Z' has ended: its main thread may have exited alone.
bool has_ended(Tick& t, const char* name) {
  const proc::Fd dir = proc::open_dir(t.proc_dir, name, true);
  return dir && every_thread_ended(dir.get(), t.s.sub_dirents, t.s.file);
}

void sample_idle(Tick& t, std::vector<ProcessInfo>& out) {
  ProcessSampler& s = t.s;
  if (!proc::read_small_at(t.proc_dir, "stat", s.file)) return;
  auto idle = parse_idle_times(s.file);
  if (!idle) return;
  auto [it, inserted] = s.previous.try_emplace(0);
  PrevProcess& p = it->second;
  const uint64_t read_ns = s.monotonic_ns();
  const int64_t cpu_time = ticks_to_100ns(idle->idle_ticks, uint64_t(t.tps));
  ProcessInfo info;
  info.name = "Processus inactif";
  info.description = "Temps d'inactivité";
  info.user = "Système";
  info.threads = idle->processors;
  if (!inserted)
    info.cpu = process_share(uint64_t(counter_delta(cpu_time, p.cpu_time)), own_elapsed(t, p.read_ns, read_ns),
                             t.processors, idle->processors);
  info.cpu_time_ms = uint64_t(cpu_time / 10'000);
  p.cpu_time = cpu_time;
  p.read_ns = read_ns;
  p.seen = s.generation;
  out.push_back(std::move(info));
}

void sample_one(Tick& t, uint32_t pid, std::string_view pid_name, std::vector<ProcessInfo>& out) {
  ProcessSampler& s = t.s;
  char name[16];
  const size_t n = std::min(pid_name.size(), sizeof name - 1);
  pid_name.copy(name, n);
  name[n] = '\0';
  // Each step below may find the process gone: it is then skipped, as if never listed. The stat
  // file is read through the descriptor kept open for it: for a process that did not run it is
  // all that is read, and its own folder is not even opened. Its path, used only when no file is
  // kept, is put together without a formatted print, which costs a fair share of such a read.
  char stat_path[sizeof name + 5];
  std::memcpy(stat_path, name, n);
  std::memcpy(stat_path + n, "/stat", 6);
  if (!s.stat_files.read(t.proc_dir, pid, stat_path, s.file)) {  // gone since the listing
    if (const auto gone = s.previous.find(pid); gone != s.previous.end()) child_collected(s, gone->second);
    return;
  }
  const uint64_t read_ns = s.monotonic_ns();
  auto parsed = parse_pid_stat(s.file);
  if (!parsed) return;
  const PidStat st = *parsed;
  const bool kernel_thread = (st.flags & kernel_thread_flag) != 0;
  if (kernel_thread && st.parent_pid != 0 && st.parent_pid == s.kernel_holder) {
    // A thread of the kernel's thread daemon, as far as the lists are concerned.
    s.kernel_threads.push_back({pid, ticks_to_100ns(st.utime + st.stime, uint64_t(t.tps))});
    return;
  }
  const bool holder = kernel_thread && st.parent_pid == 0;
  char comm_buf[64];
  const size_t comm_len = std::min(st.comm.size(), sizeof comm_buf);
  st.comm.copy(comm_buf, comm_len);
  const std::string_view comm(comm_buf, comm_len);  // s.file is reused below

  auto [it, inserted] = s.previous.try_emplace(pid);
  PrevProcess& p = it->second;
  const bool kept = !inserted && p.create_time == int64_t(st.start_time);
  if (!inserted && !kept) {  // a reused PID: nothing of the old process carries over
    child_collected(s, p);
    s.socket_owners.forget(pid, p.socket_inodes);
    p = PrevProcess{};
  }
  p.seen = s.generation;
  bool ended = false;
  if (st.state == 'Z' && !p.zombie && has_ended(t, name)) {
    // Its files are closed and its memory gone with it.
    s.socket_owners.forget(pid, p.socket_inodes);
    p.socket_inodes.clear();
    p.drm_files.clear();
    p.open_files.clear();
    p.fd_count = 0;
    p.fds_refused = false;
    if (p.io_rate) p.io_rate = 0.0;  // a rate closed to this user stays unknown
    p.private_working_set = p.private_bytes = 0;
    p.zombie = true;
    ended = true;
  }
  const int64_t cpu_time = ticks_to_100ns(st.utime + st.stime, uint64_t(t.tps));
  // Threads are read only when the process used processor time (a thread moved) or when its
  // main thread is stopped (to tell whether every thread is).
  const bool moved = !kept || cpu_time != p.cpu_time;
  const bool ran = moved || st.faults != p.faults;
  // A main thread that exited ('Z') reads a text segment of 0: that is no exec. A process that
  // exec'd and ended between two samples shows it by its command name alone: its name is read
  // again from it.
  const bool exec = !kept || p.comm != comm ||
                    (st.state != 'Z' && (p.start_code != st.start_code || p.end_code != st.end_code));
  follow_sharing(s, pid, st, comm, kept, ended, p);
  // Its resident size, in stat too, moves when it runs or when the kernel reclaims its pages:
  // its memory is read again at once. Otherwise statm cannot have moved.
  const bool refresh_private = !p.zombie && private_refresh_due(s.sharing, st, p.pages);
  const bool memory_moved = !p.zombie && (ran || p.ran || exec || st.resident != p.resident || refresh_private);
  const double unread = p.unread_secs + t.dt;
  // The round's reads wait while this tick's share is spent, so processes that became due
  // together are spread over the following ticks.
  const bool due = !p.zombie && !ran && !p.ran && unread >= s.idle_refresh_secs && t.idle_reads_left > 0 &&
                   t.idle_reads_left--;
  const bool read_files = exec || memory_moved || due || st.state == 'T';
  const double elapsed = own_elapsed(t, p.read_ns, read_ns);

  ProcessInfo info;
  std::optional<uint32_t> handles = p.fd_count;
  if (read_files) {
    PidFolder folder(t.proc_dir, pid_name);
    if ((exec || memory_moved || st.state == 'T') && !folder.open(name)) return;
    if (exec)
      read_texts(s, folder.base(), st, comm, p);
    else if (p.name_follows_arguments && !p.zombie)
      follow_first_argument(s, folder, comm, p);
    if (!p.zombie) {
      uint64_t io_total = 0;
      bool io_refused = false;
      if (proc::read_small_at(folder.base(), folder("io"), s.file, io_refused)) io_total = parse_io_transfer(s.file);
      handles = update_fds(s, pid, folder, kept, moved, p);
      if (!holder && (moved || st.state == 'T')) {
        const ThreadPass pass = read_threads(s, folder.base(), t.tps);
        info.suspended = st.state == 'T' && pass.listed >= 1 && pass.all_stopped;
        if (kept && moved && !p.thread_times.empty())
          info.hot_thread = busiest_thread(p.thread_times, s.threads, elapsed);
        std::sort(s.threads.begin(), s.threads.end(),
                  [](const ThreadTime& a, const ThreadTime& b) { return a.tid < b.tid; });
        p.thread_times.swap(s.threads);
      }
      // Counters read after unread samples are measured over the time since this process's own
      // last reading, not over this tick alone. A refused file leaves the rate unknown, and the
      // first reading after one has nothing to be measured against.
      if (io_refused)
        p.io_rate.reset();
      else
        p.io_rate = kept && p.io_rate ? double(own_transfers(counter_delta(io_total, p.io_total),
                                                             reaped_transfers(s, folder, p))) /
                                            std::max(unread, 0.001)
                                      : 0.0;
      p.io_total = io_total;
      p.reaped_io = 0;
      if (!kernel_thread && memory_moved) {
        read_private_memory(s, folder, pid, st, refresh_private, p, info);
        p.private_working_set = *info.private_working_set;
        p.private_bytes = *info.private_bytes;
      }
    }
    p.unread_secs = 0;
    p.ran = ran;
  } else {
    p.unread_secs = unread;
  }
  if (holder) {
    // Its threads are the kernel's: gathered over the walk, measured at its end.
    s.kernel_holder = pid;
    t.holder = out.size();
    t.holder_kept = kept;
    s.kernel_threads.insert(s.kernel_threads.begin(), {pid, cpu_time});
    info.kernel = true;
  }
  if (kept)
    info.cpu =
        process_share(uint64_t(counter_delta(cpu_time, p.cpu_time)), elapsed, t.processors, std::max(st.threads, p.threads));
  info.io_rate = p.io_rate;
  p.create_time = int64_t(st.start_time);
  p.cpu_time = cpu_time;
  p.read_ns = read_ns;
  p.threads = st.threads;
  p.faults = st.faults;
  p.resident = st.resident;

  info.name = p.name;
  info.description = p.description;
  info.company = p.company;
  info.path = p.path;
  info.command_line = p.command_line;
  info.user = p.user;
  info.arch = p.arch;
  info.private_working_set = p.private_working_set;
  info.private_bytes = p.private_bytes;
  if (p.pages.rollup_refused && p.pages.shares_pages) s.sharing.rollup_refusals = true;
  info.cpu_time_ms = uint64_t(cpu_time / 10'000);
  info.age_secs = counter_delta(t.now_ticks, st.start_time) / uint64_t(t.tps);
  info.pid = pid;
  info.parent_pid = st.parent_pid;
  info.session_id = p.session_id;
  info.threads = st.threads;
  info.handles = handles;
  if (p.fds_refused) {  // which sockets and devices it holds is closed to this user
    info.listening_ports.reset();
    info.connections.reset();
    info.gpu.reset();
  }
  info.zombie = p.zombie;
  info.has_window = std::binary_search(s.window_pids.begin(), s.window_pids.end(), pid);
  s.drm_files.insert(s.drm_files.end(), p.drm_files.begin(), p.drm_files.end());
  out.push_back(std::move(info));
}

// The kernel's thread daemon carries the threads gathered over the walk: its thread count, its
// processor time and share are theirs, its busiest thread the busiest of them.
void finish_kernel_holder(Tick& t, std::vector<ProcessInfo>& out) {
  ProcessSampler& s = t.s;
  if (!t.holder) {  // gone, or not visible here
    s.kernel_holder = 0;
    return;
  }
  ProcessInfo& k = out[*t.holder];
  PrevProcess& p = s.previous[k.pid];
  int64_t total = 0;
  for (const ThreadTime& th : s.kernel_threads) total += th.time;
  if (t.holder_kept && !p.thread_times.empty()) {
    uint64_t delta = 0;
    for (const ThreadTime& th : s.kernel_threads) {
      auto it = std::lower_bound(p.thread_times.begin(), p.thread_times.end(), th.tid,
                                 [](const ThreadTime& a, uint32_t tid) { return a.tid < tid; });
      if (it != p.thread_times.end() && it->tid == th.tid) delta += counter_delta(th.time, it->time);
    }
    k.cpu = clamp_percent(double(delta) / t.cpu_divisor * 100.0);
    k.hot_thread = busiest_thread(p.thread_times, s.kernel_threads, t.elapsed);
  } else {
    k.cpu = 0;
  }
  k.threads = saturate_u32(uint64_t(s.kernel_threads.size()));
  k.cpu_time_ms = uint64_t(total / 10'000);
  std::sort(s.kernel_threads.begin(), s.kernel_threads.end(),
            [](const ThreadTime& a, const ThreadTime& b) { return a.tid < b.tid; });
  p.thread_times.swap(s.kernel_threads);
}

// One tick's reads of a round that spreads its reads over ticks (the rollup refreshes, the
// idle round): enough for every process to be read once per round when this tick is `share`
// of a round, and a few more.
size_t round_budget(const ProcessSampler& s, double share) {
  if (!(share > 0)) share = 0;  // NaN too
  if (share > 1) share = 1;
  return size_t(double(s.pids.size()) * share) + 8;
}

}  // namespace

std::optional<HotThread> busiest_thread(const std::vector<ThreadTime>& before, const std::vector<ThreadTime>& now,
                                        double elapsed) {
  std::optional<HotThread> best;
  for (const ThreadTime& t : now) {
    auto it = std::lower_bound(before.begin(), before.end(), t.tid,
                               [](const ThreadTime& a, uint32_t tid) { return a.tid < tid; });
    if (it == before.end() || it->tid != t.tid) continue;  // new since the last sample
    const float percent = clamp_percent(double(counter_delta(t.time, it->time)) / elapsed * 100.0);
    if (best ? percent > best->percent : percent > 0.5f) best = HotThread{t.tid, percent};
  }
  return best;
}

float process_share(uint64_t used, double elapsed, unsigned processors, uint32_t threads) {
  const double count = double(std::max(processors, 1u));
  const double share = double(used) / (count * std::max(elapsed, 1.0)) * 100.0;
  const double most = double(threads) / count * 100.0;
  return clamp_percent(share > most ? most : share);
}

std::vector<ProcessInfo> sample_processes(ProcessSampler& s, const platform::SystemRoots& roots, double dt,
                                          unsigned processors) {
  proc::Fd proc_dir = proc::open_dir(AT_FDCWD, roots.proc.c_str());
  if (!proc_dir) return {};
  s.pids.clear();
  const bool listed = proc::for_each_entry(proc_dir.get(), s.dirents, [&](std::string_view name) {
    uint32_t pid = 0;
    if (text::is_decimal(name) && std::from_chars(name.data(), name.data() + name.size(), pid).ec == std::errc() &&
        pid != 0)
      s.pids.push_back(pid);
  });
  if (!listed) return {};  // the previous sample stays the reference for the next call
  // In PID order, as /proc lists them: the kernel's thread daemon comes before its threads.
  if (!std::is_sorted(s.pids.begin(), s.pids.end())) std::sort(s.pids.begin(), s.pids.end());

  ++s.generation;
  s.user_names.refresh();
  s.drm_files.clear();
  s.kernel_threads.clear();
  s.window_pids.clear();
  s.windows_listed = false;
  if (s.window_owners) {
    if (auto owners = s.window_owners()) {
      s.windows_listed = true;
      s.window_pids = std::move(*owners);
      std::sort(s.window_pids.begin(), s.window_pids.end());
    }
  }
  if (s.fd_sizes < 0) s.fd_sizes = proc::fd_folder_sizes_are_counts(roots.proc.string()) ? 1 : 0;
  if (s.page_size <= 0) s.page_size = std::max(::sysconf(_SC_PAGESIZE), 1L);
  if (s.own_pid == 0) s.own_pid = uint32_t(::getpid());
  const long tps = std::max(s.ticks_per_second, 1L);
  const double elapsed = std::max(1e7 * dt, 1.0);
  const uint64_t boot = s.boottime_ns();
  Tick t{s,
         proc_dir.get(),
         tps,
         std::max(processors, 1u),
         elapsed,
         double(std::max(processors, 1u)) * elapsed,
         boot / 1'000'000'000ull * uint64_t(tps) + boot % 1'000'000'000ull * uint64_t(tps) / 1'000'000'000ull,
         dt,
         round_budget(s, dt / s.idle_refresh_secs)};

  note_unlisted_children(s);
  begin_sharing_tick(s, proc_dir.get(), boot,
                     round_budget(s, dt * 1e9 / double(std::max<uint64_t>(s.sharing.private_refresh_ns, 1))));

  std::vector<ProcessInfo> out;
  out.reserve(s.previous.size() + 16);
  sample_idle(t, out);
  char name[16];
  for (uint32_t pid : s.pids) {
    auto [end, ec] = std::to_chars(name, name + sizeof name, pid);
    sample_one(t, pid, std::string_view(name, size_t(end - name)), out);
  }
  finish_kernel_holder(t, out);
  s.stat_files.close_unread();
  // Vanished processes and the old owners of reused PIDs.
  for (auto it = s.previous.begin(); it != s.previous.end();) {
    if (it->second.seen != s.generation) {
      if (!it->second.zombie)  // a zombie's pages went already
        sharing_ended(s, it->first, it->second.parent_pid, it->second.pages.fork_parent);
      s.socket_owners.forget(it->first, it->second.socket_inodes);
      it = s.previous.erase(it);
    } else {
      ++it;
    }
  }
  finish_sharing_tick(s, out);
  return out;
}

void rescan_socket_owners(ProcessSampler& s, const platform::SystemRoots& roots) {
  proc::Fd proc_dir = proc::open_dir(AT_FDCWD, roots.proc.c_str());
  if (!proc_dir) return;
  char name[16];
  for (auto& [pid, p] : s.previous) {
    if (pid == 0) continue;
    auto [end, ec] = std::to_chars(name, name + sizeof name - 1, pid);
    *end = '\0';
    proc::Fd dir = proc::open_dir(proc_dir.get(), name, true);
    if (!dir) continue;
    bool resolved = false, refused = false;
    list_fds(s, pid, dir.get(), "fd", std::nullopt, nullptr, resolved, refused);
    if (resolved) record_sockets(s, pid, p);
  }
}

}  // namespace mardelion
