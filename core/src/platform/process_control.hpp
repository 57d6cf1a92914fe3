#pragma once
// Raw operations on other processes and threads: pidfds and signals, nice values, affinity,
// scheduling policy, one-thread suspension, starting programs from an argument list, and the
// per-user temporary folder. Errors come back as the system's text; the action layer above
// adds the checks and the French wording.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roots.hpp"
#include "result.hpp"

namespace mardelion::platform {

// An open pidfd: it names one process for its whole life, so a reused PID can't be hit by
// mistake once it is open. Closed on destruction.
class Pidfd {
 public:
  Pidfd() = default;
  explicit Pidfd(int fd) : fd_(fd) {}
  Pidfd(Pidfd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Pidfd& operator=(Pidfd&& other) noexcept;
  Pidfd(const Pidfd&) = delete;
  Pidfd& operator=(const Pidfd&) = delete;
  ~Pidfd();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

Result<Pidfd> open_pidfd(uint32_t pid);

// Sends `signal` through the pidfd (0 only asks whether the process still exists).
Status send_signal(const Pidfd& process, int signal);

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

// SCHED_IDLE when `idle`, else SCHED_OTHER, for one thread.
Status set_thread_idle_policy(uint32_t tid, bool idle);

// One thread held stopped by this program's tracer thread (PTRACE_SEIZE + PTRACE_INTERRUPT),
// and let go again. The hold ends at the latest when the program exits.
Status hold_thread(uint32_t tid);
Status release_thread(uint32_t tid);

// Outcome of a program run to its end.
struct ExitReport {
  int exit_code = 0;        // -1 when it ended on a signal
  std::string error_output;  // the tail of what it wrote on its standard error
};

// Runs `argv` (argv[0] looked up in PATH) without a shell and waits for its end.
Result<ExitReport> run_and_wait(const std::vector<std::string>& argv);

// Starts `argv` (argv[0] looked up in PATH) without a shell and does not wait; the child is
// reaped in the background. Fails with the system's text when the program can't be started.
Status spawn_detached(const std::vector<std::string>& argv);

// "$TMPDIR/mardelion-<uid>" (TMPDIR unset or empty: /tmp), created with mode 0700. An
// existing one must be a real folder (not a link) owned by this user; its mode is brought
// back to 0700.
Result<std::filesystem::path> private_temp_folder();

}  // namespace mardelion::platform
