#pragma once
// The process an action is aimed at. A PID alone can name a different process by the time the
// user confirms: once a process ends its PID is free for the next one. So an action aimed at a
// process seen in a snapshot carries when that process started, and the action first checks,
// through a pidfd, that the PID still belongs to a process started then.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_control.hpp"
#include "process/zombie.hpp"
#include "result.hpp"
#include "snapshot.hpp"

namespace mardelion {

struct ProcessTarget {
  uint32_t pid = 0;
  // Whole seconds after boot at which the process started; nothing when it was not seen in a
  // snapshot (then the PID is taken as it is).
  std::optional<uint64_t> started_secs;
};

// A snapshot tells the start as its uptime minus the process's age, both whole seconds.
// Nothing when the snapshot carries no uptime or the age exceeds it.
std::optional<uint64_t> start_secs_in(const Snapshot& snapshot, const ProcessInfo& process);

ProcessTarget target_of(const Snapshot& snapshot, const ProcessInfo& process);

// The first process of the snapshot with this PID; the "no longer exists" error when there is
// none (it left the list since it was chosen).
Result<ProcessTarget> find_target(const Snapshot& snapshot, uint32_t pid);

// Whether a start read from /proc (clock ticks after boot) is the one the snapshot saw. The
// snapshot's figure is made of two whole-second readings, so it may be off by up to a second
// either way; a reused PID belongs to a process started later than that.
bool start_matches(uint64_t expected_secs, uint64_t start_ticks, long ticks_per_second);

std::string process_gone_text(uint32_t pid);
std::string invalid_pid_text(uint32_t pid);

// "{name} s'est déjà terminé ; son parent {parent} (PID {ppid}) ne l'a pas encore recueilli".
std::string already_ended_text(const Zombie& zombie);

// PID 0 and PIDs beyond the kernel's signed range are refused before anything is opened.
Status check_pid(uint32_t pid);

// Where the target's process stands: it runs; it has ended and waits for its parent to collect
// it (a zombie, which the system lets be signalled, reniced and pinned to no effect); or it is
// gone, its PID free or another process's.
enum class Standing { Running, Zombie, Gone };

struct Located {
  uint32_t pid = 0;
  Standing standing = Standing::Gone;
  platform::Pidfd pidfd;         // Running or Zombie: names that process for as long as it is open
  std::optional<Zombie> zombie;  // Zombie: who has not collected it
};

// Finds the target's process after the checks above, touching nothing in it. An error only for
// an invalid PID or a failure of the system's own: a process that refuses this user's signals
// (another user's) runs all the same.
Result<Located> locate_target(const ProcessTarget& target);

// The gone text, or the zombie's already-ended text, for a target that does not run.
std::string not_running_text(const Located& located);

// The target's pidfd while its process runs; else the text above.
Result<platform::Pidfd> open_running(const ProcessTarget& target);

// The target's pidfd whether its process runs or is a zombie; the gone text once it has gone.
Result<platform::Pidfd> open_target(const ProcessTarget& target);

}  // namespace mardelion
