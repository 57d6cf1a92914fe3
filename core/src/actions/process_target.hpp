#pragma once
// The process an action is aimed at. A PID alone can name a different process by the time the
// user confirms: once a process ends its PID is free for the next one. So an action aimed at a
// process seen in a snapshot carries when that process started, and the action first checks,
// through a pidfd, that the PID still belongs to a process started then.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_control.hpp"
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

// PID 0 and PIDs beyond the kernel's signed range are refused before anything is opened.
Status check_pid(uint32_t pid);

// Opens the target's pidfd after the checks above; touches nothing in the process.
Result<platform::Pidfd> open_target(const ProcessTarget& target);

}  // namespace mardelion
