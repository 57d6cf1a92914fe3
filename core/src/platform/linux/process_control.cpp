#include "platform/process_control.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file_reader.hpp"
#include "platform/linux/spawn_setup.hpp"
#include "text/fields.hpp"
#include "win/error_text.hpp"

extern char** environ;

namespace mardelion::platform {
namespace {

// What an operation on a process or thread reports when the system refuses it.
Error process_error() { return error(os_error_text(errno)); }

std::string errno_text(int code) { return win_error_text(static_cast<uint32_t>(code)); }

}  // namespace

// ---- pidfds -------------------------------------------------------------------------------

Result<std::optional<Pidfd>> open_pidfd(uint32_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (fd < 0) {
    if (errno == ESRCH) return std::optional<Pidfd>();
    return process_error();
  }
  // pidfd_open sets close-on-exec itself, so programs we start never inherit it.
  return std::optional<Pidfd>(Pidfd(static_cast<int>(fd)));
}

Result<bool> send_signal(const Pidfd& process, int signal) {
  if (::syscall(SYS_pidfd_send_signal, process.fd(), signal, nullptr, 0u) == 0) return true;
  if (errno == ESRCH) return false;
  return process_error();
}

std::optional<uint64_t> parse_start_ticks(std::string_view line) {
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After ") " come field 3 (state) onwards; starttime is field 22, the 20th of them.
  std::string_view rest = line.substr(close + 1);
  std::string_view token;
  for (int field = 3; text::next_field(rest, token); ++field)
    if (field == 22) return text::parse_u64(token);
  return std::nullopt;
}

std::optional<uint64_t> read_start_ticks(const SystemRoots& roots, uint32_t pid) {
  std::string buffer;
  const auto path = roots.proc / std::to_string(pid) / "stat";
  if (!read_file_at(AT_FDCWD, path.c_str(), buffer)) return std::nullopt;
  return parse_start_ticks(buffer);
}

std::vector<uint32_t> list_threads(const SystemRoots& roots, uint32_t pid) {
  std::vector<uint32_t> tids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(roots.proc / std::to_string(pid) / "task", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (const auto tid = text::parse_u64(name); tid && *tid > 0 && *tid <= INT32_MAX) tids.push_back(static_cast<uint32_t>(*tid));
  }
  return tids;
}

bool is_own_thread(uint32_t tid) {
  const std::string path = fmt::format("/proc/self/task/{}", tid);
  return ::access(path.c_str(), F_OK) == 0;
}

// ---- nice, affinity, policy ----------------------------------------------------------------

Status set_thread_nice(uint32_t tid, int nice) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return process_error();
  return ok_status();
}

Result<int> get_thread_nice(uint32_t tid) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return process_error();
  return nice;
}

Result<uint64_t> get_thread_affinity(uint32_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(static_cast<pid_t>(tid), sizeof set, &set) != 0) return process_error();
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= uint64_t{1} << i;
  return mask;
}

Status set_thread_affinity(uint32_t tid, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; ++i)
    if (mask & (uint64_t{1} << i)) CPU_SET(i, &set);
  if (::sched_setaffinity(static_cast<pid_t>(tid), sizeof set, &set) != 0) return process_error();
  return ok_status();
}

std::optional<uint64_t> parse_cpu_list(std::string_view list) {
  list = text::trim_blanks(list);
  if (list.empty()) return std::nullopt;
  uint64_t mask = 0;
  size_t pos = 0;
  while (pos <= list.size()) {
    const size_t comma = list.find(',', pos);
    const std::string_view part = list.substr(pos, comma == std::string_view::npos ? list.size() - pos : comma - pos);
    const size_t dash = part.find('-');
    const auto first = text::parse_u64(part.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : text::parse_u64(part.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    for (uint64_t i = *first; i <= *last && i < 64; ++i) mask |= uint64_t{1} << i;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return mask;
}

uint64_t online_processor_mask(const SystemRoots& roots) {
  if (const auto text = read_file(roots.sys / "devices/system/cpu/online"))
    if (const auto mask = parse_cpu_list(*text)) return *mask;
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count >= 64) return ~uint64_t{0};
  return count < 1 ? 1 : (uint64_t{1} << count) - 1;
}

Status set_thread_idle_policy(uint32_t tid, bool idle) {
  sched_param param{};
  param.sched_priority = 0;
  if (::sched_setscheduler(static_cast<pid_t>(tid), idle ? SCHED_IDLE : SCHED_OTHER, &param) != 0) return process_error();
  return ok_status();
}

bool has_nice_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

std::optional<uint64_t> nice_limit_from(std::string_view limits) {
  // "Max nice priority         0                    0"
  constexpr std::string_view key = "Max nice priority";
  std::string_view rest = limits, line;
  while (text::next_line(rest, line)) {
    if (!line.starts_with(key)) continue;
    std::string_view fields = line.substr(key.size()), soft;
    if (!text::next_field(fields, soft)) return std::nullopt;
    if (soft == "unlimited") return UINT64_MAX;
    return text::parse_u64(soft);
  }
  return std::nullopt;
}

std::optional<uint64_t> read_nice_limit(const SystemRoots& roots, uint32_t pid) {
  std::string buffer;
  if (!read_file_at(AT_FDCWD, (roots.proc / std::to_string(pid) / "limits").c_str(), buffer)) return std::nullopt;
  return nice_limit_from(buffer);
}

// ---- one-thread suspension -------------------------------------------------------------------

namespace {

// ptrace ties a tracee to the one thread that attached it: every later request, and the wait
// for its stops, must come from that same thread. So one long-lived thread owns every hold.
class ThreadTracer {
 public:
  static ThreadTracer& instance() {
    static ThreadTracer tracer;
    return tracer;
  }

  Status submit(uint32_t tid, bool hold) {
    Request request{tid, hold, {}};
    auto outcome = request.done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(request));
    }
    wake_.notify_one();
    return outcome.get();
  }

  ~ThreadTracer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

 private:
  struct Request {
    uint32_t tid;
    bool hold;
    std::promise<Status> done;
  };
  struct Held {
    int pending_signal = 0;  // a signal that arrived with the stop, handed back on release
    bool confirmed = false;  // the stop has been seen
    int holds = 1;           // suspensions asked for; as many resumes let the thread go
  };

  ThreadTracer() : worker_([this] { run(); }) {}

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      while (!queue_.empty()) {
        Request request = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        request.done.set_value(request.hold ? hold(request.tid) : release(request.tid));
        lock.lock();
      }
      lock.unlock();
      collect_events();
      lock.lock();
    }
    lock.unlock();
    // Leaving lets every held thread run again (the kernel would detach them too when this
    // thread ends, but only from a stop it can resume).
    for (auto& [tid, held] : held_) {
      if (!held.confirmed) {
        held.pending_signal = 0;
        wait_for_stop(tid, held, std::chrono::milliseconds(200));
      }
      ::ptrace(PTRACE_DETACH, static_cast<pid_t>(tid), nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(held.pending_signal)));
    }
  }

  // Waits for the stop that PTRACE_INTERRUPT asked for. True once the thread is stopped.
  // An exited thread is dropped from the holds.
  bool wait_for_stop(uint32_t tid, Held& held, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(static_cast<pid_t>(tid), &status, __WALL | WNOHANG);
      if (got == static_cast<pid_t>(tid)) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) return false;
        if (WIFSTOPPED(status)) {
          const int signal = WSTOPSIG(status);
          const bool event_stop = (status >> 16) == PTRACE_EVENT_STOP;
          // A plain signal-delivery stop also leaves the thread stopped; keep its signal.
          if (!event_stop && signal != SIGTRAP) held.pending_signal = signal;
          held.confirmed = true;
          return true;
        }
      } else if (got < 0 && errno != EINTR) {
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  Status hold(uint32_t tid) {
    if (const auto found = held_.find(tid); found != held_.end()) {
      if (found->second.confirmed) {
        ++found->second.holds;
        return ok_status();
      }
      return error("la suspension de ce thread est encore en attente de confirmation");
    }
    if (::ptrace(PTRACE_SEIZE, static_cast<pid_t>(tid), nullptr, nullptr) != 0) return process_error();
    if (::ptrace(PTRACE_INTERRUPT, static_cast<pid_t>(tid), nullptr, nullptr) != 0) {
      const std::string text = os_error_text(errno);
      ::ptrace(PTRACE_DETACH, static_cast<pid_t>(tid), nullptr, nullptr);
      return error(text);
    }
    Held held;
    if (wait_for_stop(tid, held, std::chrono::seconds(1))) {
      held_.emplace(tid, held);
      return ok_status();
    }
    if (::kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH) return error("le thread s'est terminé");
    // Still attached but not seen stopped: keep it and let go as soon as it stops, so the
    // caller is never told that a running thread is suspended.
    held.pending_signal = -1;
    held_.emplace(tid, held);
    return error("la suspension du thread n'a pas pu être confirmée ; il n'est pas suspendu");
  }

  Status release(uint32_t tid) {
    const auto found = held_.find(tid);
    if (found == held_.end() || found->second.pending_signal < 0) return error("ce thread n'a pas été suspendu par Mardelion");
    if (--found->second.holds > 0) return ok_status();
    const int signal = found->second.pending_signal;
    held_.erase(found);
    if (::ptrace(PTRACE_DETACH, static_cast<pid_t>(tid), nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal))) != 0) {
      if (errno == ESRCH) return error("le thread s'est terminé");
      return process_error();
    }
    return ok_status();
  }

  // Reaps held threads that died, and lets go of unconfirmed holds once they stop.
  void collect_events() {
    for (auto it = held_.begin(); it != held_.end();) {
      const uint32_t tid = it->first;
      Held& held = it->second;
      if (held.pending_signal < 0) {
        Held probe;
        if (wait_for_stop(tid, probe, std::chrono::milliseconds(0)) || ::kill(static_cast<pid_t>(tid), 0) != 0) {
          ::ptrace(PTRACE_DETACH, static_cast<pid_t>(tid), nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(probe.pending_signal)));
          it = held_.erase(it);
          continue;
        }
      } else {
        int status = 0;
        const pid_t got = ::waitpid(static_cast<pid_t>(tid), &status, __WALL | WNOHANG);
        if ((got == static_cast<pid_t>(tid) && (WIFEXITED(status) || WIFSIGNALED(status))) || (got < 0 && errno == ECHILD)) {
          it = held_.erase(it);
          continue;
        }
      }
      ++it;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::unordered_map<uint32_t, Held> held_;  // touched by the worker only
  std::thread worker_;                       // last: starts once everything above exists
};

}  // namespace

Status hold_thread(uint32_t tid) { return ThreadTracer::instance().submit(tid, true); }
Status release_thread(uint32_t tid) { return ThreadTracer::instance().submit(tid, false); }

// ---- starting programs -----------------------------------------------------------------------

namespace {

// What a program run to its end wrote: the tail of each stream, kept apart.
struct Collected {
  int exit_code = 0;
  std::string output;
  std::string errors;
};

// Keeps the last 8 KiB at most of what a stream brings.
void append_tail(std::string& kept, const char* bytes, size_t count) {
  kept.append(bytes, count);
  if (kept.size() > 8192) kept.erase(0, kept.size() - 4096);
}

// Runs `argv` without a shell to its end, collecting what it writes on its standard error, and
// on its standard output apart when `with_output` (else that goes to /dev/null).
Result<Collected> run_collecting(const std::vector<std::string>& argv, int fd3, bool with_output) {
  if (argv.empty() || argv[0].empty()) return error(errno_text(ENOENT));
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return error(last_error_text());
  OwnedFd error_read(error_pipe[0]), error_write(error_pipe[1]);
  OwnedFd output_read, output_write;
  if (with_output) {
    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) return error(last_error_text());
    output_read = OwnedFd(output_pipe[0]);
    output_write = OwnedFd(output_pipe[1]);
  }
  // A descriptor that already is 3 would keep its close-on-exec flag through dup2.
  OwnedFd given(fd3 == 3 ? ::fcntl(fd3, F_DUPFD_CLOEXEC, 4) : -1);
  if (fd3 == 3 && !given) return error(last_error_text());
  SpawnSetup setup(false);
  if (with_output) {
    ::posix_spawn_file_actions_adddup2(&setup.actions, output_write.get(), 1);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(&setup.actions, error_write.get(), 2);
  if (fd3 >= 0) {
    ::posix_spawn_file_actions_adddup2(&setup.actions, given ? given.get() : fd3, 3);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 4);
  } else {
    setup.close_the_rest();
  }
  auto pointers = argv_pointers(argv);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0].c_str(), &setup.actions, &setup.attributes, pointers.data(), environ);
  error_write.reset();
  output_write.reset();
  if (spawned != 0) return error(errno_text(spawned));
  // Both streams are read as they come: a program that fills one pipe while we wait on the
  // other would never end. A stream that ended is left out (poll passes over a negative one).
  Collected collected;
  pollfd watched[2] = {{error_read.get(), POLLIN, 0}, {output_read.get(), POLLIN, 0}};
  std::string* kept[2] = {&collected.errors, &collected.output};
  char chunk[1024];
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        watched[i].fd = -1;
      } else {
        append_tail(*kept[i], chunk, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return error(last_error_text());
  }
  collected.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return collected;
}

}  // namespace

Result<ExitReport> run_and_wait(const std::vector<std::string>& argv, int fd3) {
  auto ran = run_collecting(argv, fd3, false);
  if (!ran) return error(ran.error());
  return ExitReport{ran->exit_code, std::move(ran->errors)};
}

Result<ProgramAnswer> run_and_read(const std::vector<std::string>& argv) {
  auto ran = run_collecting(argv, -1, true);
  if (!ran) return error(ran.error());
  return ProgramAnswer{ran->exit_code, std::move(ran->output), std::move(ran->errors)};
}

Result<int32_t> spawn_child(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return error(errno_text(ENOENT));
  SpawnSetup setup(true);
  setup.close_the_rest();
  auto pointers = argv_pointers(argv);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0].c_str(), &setup.actions, &setup.attributes, pointers.data(), environ);
  if (spawned != 0) return error(errno_text(spawned));
  return static_cast<int32_t>(child);
}

Status spawn_detached(const std::vector<std::string>& argv) {
  auto child = spawn_child(argv);
  if (!child) return error(child.error());
  reap_in_background(static_cast<pid_t>(*child));
  return ok_status();
}

std::optional<int> wait_child(int32_t child, std::chrono::milliseconds timeout) {
  const auto decode = [](int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; };
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == child) return decode(status);
  if (done < 0) return -1;  // not our child (any more): nothing left to wait for
  // Sleeps until the child ends or the time is up; a pidfd wakes the poll at its end.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0u));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(timeout.count())) < 0 && errno == EINTR) {
    }
    ::close(fd);
  } else {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(100)));
  }
  while ((done = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == child) return decode(status);
  if (done < 0) return -1;
  return std::nullopt;
}

std::optional<std::string> read_command_name(const SystemRoots& roots, uint32_t pid) {
  std::string buffer;
  if (!read_file_at(AT_FDCWD, (roots.proc / std::to_string(pid) / "comm").c_str(), buffer)) return std::nullopt;
  if (!buffer.empty() && buffer.back() == '\n') buffer.pop_back();
  return buffer;
}

}  // namespace mardelion::platform
