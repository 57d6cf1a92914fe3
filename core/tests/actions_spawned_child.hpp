#pragma once
// Processes started by the action tests, killed and reaped whatever happens. Kills go through
// pidfds opened while the process was known to be ours, so a recycled PID is never signalled.

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proc_stat.hpp"

extern char** environ;

namespace mardelion::testing {

// A pidfd to a process this test started (directly or through its child).
class OwnedProcess {
 public:
  explicit OwnedProcess(pid_t pid) : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u))) {}
  OwnedProcess(OwnedProcess&& o) noexcept : pid_(o.pid_), fd_(o.fd_) {
    o.pid_ = 0;
    o.fd_ = -1;
  }
  OwnedProcess(const OwnedProcess&) = delete;
  OwnedProcess& operator=(const OwnedProcess&) = delete;
  ~OwnedProcess() {
    if (fd_ >= 0) {
      ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0u);
      ::close(fd_);
    }
    // Ours directly, or handed to us as the subreaper: collect it (ECHILD otherwise, harmless).
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  int fd_;
};

// `/bin/sh -c script`, started without waiting.
inline OwnedProcess spawn_shell(const std::string& script) {
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("posix_spawn failed");
  return OwnedProcess(pid);
}

// Fields of /proc/[pid]/stat after the command name: [0] is the state (field 3).
inline std::vector<std::string> stat_fields(pid_t pid) { return stat_fields("/proc/" + std::to_string(pid) + "/stat"); }

inline char process_state(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.empty() ? '?' : f[0][0];
}

// utime + stime in clock ticks (fields 14 and 15).
inline uint64_t cpu_ticks(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.size() > 12 ? std::stoull(f[11]) + std::stoull(f[12]) : 0;
}

inline uint64_t start_ticks(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.size() > 19 ? std::stoull(f[19]) : 0;
}

inline pid_t parent_of(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.size() > 1 ? static_cast<pid_t>(std::stol(f[1])) : 0;
}

// Gone, or only a zombie waiting to be collected.
inline bool has_ended(pid_t pid) {
  const char state = process_state(pid);
  return state == '?' || state == 'Z' || state == 'X';
}

// Blocked in its sleeping call: a `sleep` that has done starting (what closes on exec is closed,
// its locale files read), so its open files stay as they are.
inline bool blocked_in_sleep(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

// `sleep SECONDS`, started through the shell and handed over once it sleeps. Until then it is
// still starting, and on a busy machine a fresh exec spends a while in D: a test that checks
// later that the child was left alone ('S') must not mistake that for a change.
inline OwnedProcess spawn_sleeper(int seconds = 60) {
  OwnedProcess child = spawn_shell("exec sleep " + std::to_string(seconds));
  if (!eventually([&] { return process_state(child.pid()) == 'S' && blocked_in_sleep(child.pid()); }))
    throw std::runtime_error("the sleep child never went to sleep");
  return child;
}

}  // namespace mardelion::testing
