/*
 * Turns a snapshot entry into a ProcessTarget, a PID with its start second. locate_target then
 * checks that a live PID still matches it in order. It opens a pidfd first, compares the start
 * time in /proc within a two-second tolerance, probes with signal 0, and looks for a zombie
 * record. open_running and open_target reduce the resulting Located to a pidfd or a French error
 * text, depending on the standing they accept.
 */
#include "actions/process_target.hpp"

#include <fmt/format.h>

#include <climits>

#include "platform/clock.hpp"

namespace mardelion {

std::optional<uint64_t> start_secs_in(const Snapshot& snapshot, const ProcessInfo& process) {
  // The age is checked against the uptime because unsigned subtraction would wrap. Example: an
  // uptime of 5000 and an age of 1200 give a start of 3800.
  if (snapshot.uptime == 0 || process.age_secs > snapshot.uptime) return std::nullopt;
  return snapshot.uptime - process.age_secs;
}

ProcessTarget target_of(const Snapshot& snapshot, const ProcessInfo& process) {
  return ProcessTarget{process.pid, start_secs_in(snapshot, process)};
}

Result<ProcessTarget> find_target(const Snapshot& snapshot, uint32_t pid) {
  for (const auto& process : snapshot.processes)
    if (process.pid == pid) return target_of(snapshot, process);
  return error(process_gone_text(pid));
}

bool start_matches(uint64_t expected_secs, uint64_t start_ticks, long ticks_per_second) {
  // A tick rate below 1 is taken as 1 so that the division below never divides by zero.
  if (ticks_per_second < 1) ticks_per_second = 1;
  const uint64_t actual_secs = start_ticks / static_cast<uint64_t>(ticks_per_second);
  const uint64_t gap = actual_secs > expected_secs ? actual_secs - expected_secs : expected_secs - actual_secs;
  // Example: expecting 3800 at 100 ticks/s, 380150 ticks gives 3801, a gap of 1, which matches.
  // 380350 ticks gives 3803, a gap of 3, which is refused.
  return gap <= 2;
}

std::string process_gone_text(uint32_t pid) {
  return fmt::format("le processus {} n'existe plus ; rien n'a été fait", pid);
}

std::string invalid_pid_text(uint32_t pid) { return fmt::format("PID {} invalide", pid); }

Status check_pid(uint32_t pid) {
  // PIDs above INT32_MAX cannot fit the kernel's signed pid_t.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return error(invalid_pid_text(pid));
  return ok_status();
}

std::string already_ended_text(const Zombie& zombie) {
  const std::string parent = zombie.parent_name.empty()
                                 ? fmt::format("(PID {})", zombie.parent_pid)
                                 : fmt::format("{} (PID {})", zombie.parent_name, zombie.parent_pid);
  return fmt::format("{} s'est déjà terminé ; son parent {} ne l'a pas encore recueilli", zombie.name, parent);
}

Result<Located> locate_target(const ProcessTarget& target) {
  if (auto valid = check_pid(target.pid); !valid) return error(valid.error());
  Located located;
  located.pid = target.pid;
  auto pidfd = platform::open_pidfd(target.pid);
  if (!pidfd) return error(pidfd.error());
  // Located starts out as Gone, so each early return reports the process as gone.
  if (!*pidfd) return located;  // no process has this PID
  const platform::SystemRoots roots;
  if (target.started_secs) {
    const auto start = platform::read_start_ticks(roots, target.pid);
    // A start that can't be read, or one that differs, means the PID now belongs to a later
    // process.
    if (!start || !start_matches(*target.started_secs, *start, platform::clock_ticks_per_second())) return located;
  }
  // The pidfd was opened first: while its process still exists, the /proc entries read here
  // are that process's and not a successor's. Only ESRCH says it has gone; EPERM says that it
  // lives and this user may not signal it.
  const auto alive = platform::send_signal(**pidfd, 0);
  // Only a definite false counts as gone. An error result from the probe falls through to running.
  if (alive && !*alive) return located;
  located.pidfd = std::move(**pidfd);
  located.zombie = find_zombie(roots, target.pid);
  located.standing = located.zombie ? Standing::Zombie : Standing::Running;
  return located;
}

std::string not_running_text(const Located& located) {
  // A Zombie standing without a zombie record falls back to the gone text.
  if (located.standing == Standing::Zombie && located.zombie) return already_ended_text(*located.zombie);
  return process_gone_text(located.pid);
}

Result<platform::Pidfd> open_running(const ProcessTarget& target) {
  auto located = locate_target(target);
  if (!located) return error(located.error());
  if (located->standing != Standing::Running) return error(not_running_text(*located));
  return std::move(located->pidfd);
}

Result<platform::Pidfd> open_target(const ProcessTarget& target) {
  auto located = locate_target(target);
  if (!located) return error(located.error());
  // Unlike open_running, a zombie passes here with its pidfd.
  if (located->standing == Standing::Gone) return error(process_gone_text(target.pid));
  return std::move(located->pidfd);
}

}  // namespace mardelion
