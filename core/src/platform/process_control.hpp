#pragma once
// Raw operations on other processes and threads: pidfds and signals, nice values, affinity,
// scheduling policy, one-thread suspension and starting programs from an argument list.
// Errors come back as the system's text ("{} (os error {})" for the operations on a process or
// thread); the action layer above adds the checks and the French wording.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_fd.hpp"
#include "platform/roots.hpp"
#include "result.hpp"

namespace mardelion::platform {

// An open pidfd: it names one process for its whole life, so a reused PID can't be hit by
// mistake once it is open. Closed on destruction.
class Pidfd {
 public:
  Pidfd() = default;
  explicit Pidfd(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

 private:
  OwnedFd fd_;
};

// The pidfd of `pid`; nothing when no process has that PID.
Result<std::optional<Pidfd>> open_pidfd(uint32_t pid);

// Sends `signal` through the pidfd (0 only asks whether the process still exists): true once
// sent, false when the process has gone (ESRCH alone). A refusal is an error: EPERM means the
// process lives and this user may not signal it.
Result<bool> send_signal(const Pidfd& process, int signal);

// Field 22 of a /proc/[pid]/stat line: the start time in clock ticks after boot. The command
// name in parentheses may itself hold blanks and parentheses, so fields are counted from the
// last ')'.
std::optional<uint64_t> parse_start_ticks(std::string_view stat_line);

// The start time of `pid` in clock ticks after boot, or nothing when it can't be read.
std::optional<uint64_t> read_start_ticks(const SystemRoots& roots, uint32_t pid);

// The thread ids of `pid` (/proc/[pid]/task); empty when the process is gone.
std::vector<uint32_t> list_threads(const SystemRoots& roots, uint32_t pid);

// Whether `tid` is one of this program's own threads.
bool is_own_thread(uint32_t tid);

// Nice value of one thread (setpriority/getpriority with PRIO_PROCESS act on a single thread).
Status set_thread_nice(uint32_t tid, int nice);
Result<int> get_thread_nice(uint32_t tid);

// Affinity of one thread as a 64-bit mask, bit i for logical processor i (higher ones dropped).
Result<uint64_t> get_thread_affinity(uint32_t tid);
Status set_thread_affinity(uint32_t tid, uint64_t mask);

// The processors the system has online, as a 64-bit mask.
uint64_t online_processor_mask(const SystemRoots& roots);

// Parses a kernel CPU list such as "0-3,8,10-11" into a 64-bit mask.
std::optional<uint64_t> parse_cpu_list(std::string_view list);

// Whether the calling thread holds CAP_SYS_NICE, which lifts every limit on raising priorities.
bool has_nice_capability();

// The soft "Max nice priority" (RLIMIT_NICE) of a process from <proc>/[pid]/limits: without
// CAP_SYS_NICE its nice value may be brought down to 20 − limit, no lower. Nothing when it
// can't be read; "unlimited" is the largest value.
std::optional<uint64_t> read_nice_limit(const SystemRoots& roots, uint32_t pid);

// The same from the text of a limits file.
std::optional<uint64_t> nice_limit_from(std::string_view limits);

// SCHED_IDLE when `idle`, else SCHED_OTHER, for one thread.
Status set_thread_idle_policy(uint32_t tid, bool idle);

// One thread held stopped by this program's tracer thread (PTRACE_SEIZE + PTRACE_INTERRUPT),
// and let go again. Holds count: a thread held twice runs again after the second release.
// Every hold ends at the latest when the program exits.
Status hold_thread(uint32_t tid);
Status release_thread(uint32_t tid);

// Outcome of a program run to its end.
struct ExitReport {
  int exit_code = 0;        // -1 when it ended on a signal
  std::string error_output;  // the tail of what it wrote on its standard error
};

// Runs `argv` (argv[0] looked up in PATH) without a shell and waits for its end. With `fd3`,
// the program also gets that open file as its descriptor 3 (a file it is to write, which it
// reaches as /proc/self/fd/3 without any path of ours).
Result<ExitReport> run_and_wait(const std::vector<std::string>& argv, int fd3 = -1);

// What a small tool answered: its exit code, what it wrote on its standard output, and apart
// what it wrote on its standard error, where a warning is no part of the answer (the last
// 8 KiB of each at most).
struct ProgramAnswer {
  int exit_code = 0;  // -1 when it ended on a signal
  std::string output;
  std::string error_output;
};

// Runs `argv` like run_and_wait and gives what it wrote.
Result<ProgramAnswer> run_and_read(const std::vector<std::string>& argv);

// Starts `argv` (argv[0] looked up in PATH) without a shell and does not wait; the child is
// reaped in the background. Fails with the system's text when the program can't be started.
Status spawn_detached(const std::vector<std::string>& argv);

// Starts `argv` like spawn_detached, but leaves the child's end to the caller, who must wait
// for it with wait_child until it has ended (or it stays a zombie). Gives the child's PID.
Result<int32_t> spawn_child(const std::vector<std::string>& argv);

// Waits at most `timeout` for a child of ours to end: its exit code (-1 when a signal ended
// it) once it ended, and it is then reaped; nothing while it still runs.
std::optional<int> wait_child(int32_t child, std::chrono::milliseconds timeout);

// The kernel's command name of a process (/proc/[pid]/comm: the file name it last executed,
// at most 15 bytes), or nothing when it is gone.
std::optional<std::string> read_command_name(const SystemRoots& roots, uint32_t pid);

}  // namespace mardelion::platform
