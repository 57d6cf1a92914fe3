#include "process/process_sampler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "counter_math.hpp"
#include "platform/file_reader.hpp"
#include "platform/system_bus.hpp"
#include "process/proc_dir.hpp"
#include "process/proc_parse.hpp"
#include "text/fields.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

// Longer command lines are left empty rather than held in every snapshot.
constexpr size_t max_command_line = 70000;

struct Tick {
  ProcessSampler& s;
  int proc_dir;
  long tps;
  double elapsed;      // T, 100-ns units
  double cpu_divisor;  // processors × T
  double io_divisor;   // seconds
  uint64_t now_ticks;  // boot clock in ticks
};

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
  p.name = make_valid_utf8(comm);
  const bool kernel_thread = (st.flags & kernel_thread_flag) != 0;
  if (!kernel_thread && proc::read_link_at(pid_dir, "exe", s.link)) {
    p.path = make_valid_utf8(s.link);
    // The file name of the image, unless the program runs under another name (a multi-call
    // binary, an image in a memory file): the comm, which the kernel cuts to 15 bytes, is
    // then kept.
    const std::string_view image = image_name(s.link);
    if (!comm.empty() && image.substr(0, comm.size()) == comm) p.name = make_valid_utf8(image);
    p.arch = elf_arch(proc::read_head_at(pid_dir, "exe", 20));
  }
  if (!kernel_thread && platform::read_file_at(pid_dir, "cmdline", s.file) && !s.file.empty() &&
      s.file.size() <= max_command_line)
    p.command_line = make_valid_utf8(join_command_line(s.file));
  if (proc::read_small_at(pid_dir, "status", s.file))
    if (auto uid = parse_status_real_uid(s.file)) p.user = s.user_names.name(*uid);
  // The login session is the one whose scope the process runs in: the audit id of
  // /proc/[pid]/sessionid is missing for sessions started without one ("c1").
  if (!kernel_thread && proc::read_small_at(pid_dir, "cgroup", s.file))
    if (auto id = platform::session_of_cgroup(s.file)) p.session_id = platform::session_number(*id);
}

// Lists the fd folder once: counts the entries and, unless the count equals `unchanged_at`,
// reads each link for socket inodes into s.inodes. None when the folder cannot be listed.
std::optional<uint32_t> list_fds(ProcessSampler& s, int pid_dir, std::optional<uint32_t> unchanged_at,
                                 bool& resolved) {
  resolved = false;
  proc::Fd dir = proc::open_dir(pid_dir, "fd");
  if (!dir) return std::nullopt;
  uint32_t count = 0;
  s.fd_names.clear();
  const bool ok = proc::for_each_entry(dir.get(), s.sub_dirents, [&](std::string_view name) {
    ++count;
    s.fd_names.append(name);
    s.fd_names.push_back('\0');
  });
  if (!ok) return std::nullopt;
  if (unchanged_at && *unchanged_at == count) return count;
  s.inodes.clear();
  for (size_t at = 0; at < s.fd_names.size();) {
    const char* entry = s.fd_names.c_str() + at;
    at += std::strlen(entry) + 1;
    if (proc::read_link_at(dir.get(), entry, s.link))
      if (auto inode = proc::socket_inode(s.link)) s.inodes.push_back(*inode);
  }
  resolved = true;
  return count;
}

void record_sockets(ProcessSampler& s, uint32_t pid, PrevProcess& p) {
  s.socket_owners.update(pid, p.socket_inodes, s.inodes);
  p.socket_inodes.assign(s.inodes.begin(), s.inodes.end());
}

// Samples an idle process's fd folder waits, where the folder must be listed to be counted.
constexpr uint64_t idle_fd_listing_interval = 4;

// Counts the open files, and looks for socket inodes only when that count moved. Where the
// kernel gives the count as the fd folder's size, an unchanged process costs one stat; where
// it does not, a process that used no processor time keeps its count for a few samples (it
// can hardly have opened or closed anything) and a new socket of it is found by the socket
// table's own search.
uint32_t update_fds(ProcessSampler& s, uint32_t pid, int pid_dir, bool kept, bool moved, PrevProcess& p) {
  if (s.fd_sizes != 1 && kept && !moved && s.generation - p.fds_listed < idle_fd_listing_interval) return p.fd_count;
  p.fds_listed = s.generation;
  const std::optional<uint32_t> before = kept ? std::optional<uint32_t>(p.fd_count) : std::nullopt;
  std::optional<uint32_t> count;
  bool resolved = false;
  if (s.fd_sizes == 1) {
    if (auto size = proc::size_at(pid_dir, "fd"); size && *size >= 0) count = saturate_u32(uint64_t(*size));
    if (count && count != before) {
      if (auto listed = list_fds(s, pid_dir, std::nullopt, resolved)) count = listed;
    }
  } else {
    count = list_fds(s, pid_dir, before, resolved);
  }
  if (!count) {  // unreadable: no handles known, no sockets
    if (!p.socket_inodes.empty()) s.socket_owners.forget(pid, p.socket_inodes);
    p.socket_inodes.clear();
    p.fd_count = 0;
    return 0;
  }
  if (resolved) record_sockets(s, pid, p);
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

void sample_idle(Tick& t, std::vector<ProcessInfo>& out) {
  ProcessSampler& s = t.s;
  if (!proc::read_small_at(t.proc_dir, "stat", s.file)) return;
  auto idle = parse_idle_times(s.file);
  if (!idle) return;
  auto [it, inserted] = s.previous.try_emplace(0);
  PrevProcess& p = it->second;
  const int64_t cpu_time = ticks_to_100ns(idle->idle_ticks, uint64_t(t.tps));
  ProcessInfo info;
  info.name = "Processus inactif";
  info.description = "Temps d'inactivité";
  info.user = "Système";
  info.threads = idle->processors;
  if (!inserted) info.cpu = clamp_percent(double(counter_delta(cpu_time, p.cpu_time)) / t.cpu_divisor * 100.0);
  info.cpu_time_ms = uint64_t(cpu_time / 10'000);
  p.cpu_time = cpu_time;
  p.seen = s.generation;
  out.push_back(std::move(info));
}

void sample_one(Tick& t, uint32_t pid, std::string_view pid_name, std::vector<ProcessInfo>& out) {
  ProcessSampler& s = t.s;
  char name[16];
  const size_t n = std::min(pid_name.size(), sizeof name - 1);
  pid_name.copy(name, n);
  name[n] = '\0';
  // Each step below may find the process gone: it is then skipped, as if never listed.
  proc::Fd dir = proc::open_dir(t.proc_dir, name, true);
  if (!dir) return;
  if (!proc::read_small_at(dir.get(), "stat", s.file)) return;
  auto parsed = parse_pid_stat(s.file);
  if (!parsed) return;
  const PidStat st = *parsed;
  char comm_buf[64];
  const size_t comm_len = std::min(st.comm.size(), sizeof comm_buf);
  st.comm.copy(comm_buf, comm_len);
  const std::string_view comm(comm_buf, comm_len);  // s.file is reused below

  auto [it, inserted] = s.previous.try_emplace(pid);
  PrevProcess& p = it->second;
  const bool kept = !inserted && p.create_time == int64_t(st.start_time);
  if (!inserted && !kept) {  // a reused PID: nothing of the old process carries over
    s.socket_owners.forget(pid, p.socket_inodes);
    p = PrevProcess{};
  }
  p.seen = s.generation;
  if (!kept || p.comm != comm || p.start_code != st.start_code || p.end_code != st.end_code)
    read_texts(s, dir.get(), st, comm, p);

  const int64_t cpu_time = ticks_to_100ns(st.utime + st.stime, uint64_t(t.tps));
  uint64_t io_total = 0;
  if (proc::read_small_at(dir.get(), "io", s.file)) io_total = parse_io_transfer(s.file);
  PidStatm statm;
  if (proc::read_small_at(dir.get(), "statm", s.file))
    if (auto m = parse_statm(s.file)) statm = *m;
  // Threads are read only when the process used processor time (a thread moved) or when its
  // main thread is stopped (to tell whether every thread is).
  const bool moved = !kept || cpu_time != p.cpu_time;
  const uint32_t handles = update_fds(s, pid, dir.get(), kept, moved, p);

  ProcessInfo info;
  if (moved || st.state == 'T') {
    const ThreadPass pass = read_threads(s, dir.get(), t.tps);
    info.suspended = st.state == 'T' && pass.listed >= 1 && pass.all_stopped;
    if (kept && moved && !p.thread_times.empty()) info.hot_thread = busiest_thread(p.thread_times, s.threads, t.elapsed);
    std::sort(s.threads.begin(), s.threads.end(), [](const ThreadTime& a, const ThreadTime& b) { return a.tid < b.tid; });
    p.thread_times.swap(s.threads);
  }
  if (kept) {
    info.cpu = clamp_percent(double(counter_delta(cpu_time, p.cpu_time)) / t.cpu_divisor * 100.0);
    info.io_rate = double(counter_delta(io_total, p.io_total)) / t.io_divisor;
  }
  p.create_time = int64_t(st.start_time);
  p.cpu_time = cpu_time;
  p.io_total = io_total;

  info.name = p.name;
  info.description = p.description;
  info.company = p.company;
  info.path = p.path;
  info.command_line = p.command_line;
  info.user = p.user;
  info.arch = p.arch;
  const uint64_t page = uint64_t(s.page_size);
  info.private_working_set = (statm.resident > statm.shared ? statm.resident - statm.shared : 0) * page;
  info.private_bytes = statm.data * page;
  info.cpu_time_ms = uint64_t(cpu_time / 10'000);
  info.age_secs = counter_delta(t.now_ticks, st.start_time) / uint64_t(t.tps);
  info.pid = pid;
  info.parent_pid = st.parent_pid;
  info.session_id = p.session_id;
  info.threads = st.threads;
  info.handles = handles;
  out.push_back(std::move(info));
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

  ++s.generation;
  s.user_names.refresh();
  if (s.fd_sizes < 0) s.fd_sizes = proc::fd_folder_sizes_are_counts(roots.proc.string()) ? 1 : 0;
  if (s.page_size <= 0) s.page_size = std::max(::sysconf(_SC_PAGESIZE), 1L);
  const long tps = std::max(s.ticks_per_second, 1L);
  const double elapsed = std::max(1e7 * dt, 1.0);
  const uint64_t boot = s.boottime_ns();
  Tick t{s,
         proc_dir.get(),
         tps,
         elapsed,
         double(std::max(processors, 1u)) * elapsed,
         std::max(dt, 0.001),
         boot / 1'000'000'000ull * uint64_t(tps) + boot % 1'000'000'000ull * uint64_t(tps) / 1'000'000'000ull};

  std::vector<ProcessInfo> out;
  out.reserve(s.previous.size() + 16);
  sample_idle(t, out);
  char name[16];
  for (uint32_t pid : s.pids) {
    auto [end, ec] = std::to_chars(name, name + sizeof name, pid);
    sample_one(t, pid, std::string_view(name, size_t(end - name)), out);
  }
  // Vanished processes and the old owners of reused PIDs.
  for (auto it = s.previous.begin(); it != s.previous.end();) {
    if (it->second.seen != s.generation) {
      s.socket_owners.forget(it->first, it->second.socket_inodes);
      it = s.previous.erase(it);
    } else {
      ++it;
    }
  }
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
    bool resolved = false;
    list_fds(s, dir.get(), std::nullopt, resolved);
    if (resolved) record_sockets(s, pid, p);
  }
}

}  // namespace mardelion
