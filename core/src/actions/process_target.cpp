#include "actions/process_target.hpp"

#include <fmt/format.h>

#include <climits>

#include "platform/clock.hpp"

namespace mardelion {

std::optional<uint64_t> start_secs_in(const Snapshot& snapshot, const ProcessInfo& process) {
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
  if (ticks_per_second < 1) ticks_per_second = 1;
  const uint64_t actual_secs = start_ticks / static_cast<uint64_t>(ticks_per_second);
  const uint64_t gap = actual_secs > expected_secs ? actual_secs - expected_secs : expected_secs - actual_secs;
  return gap <= 2;
}

std::string process_gone_text(uint32_t pid) {
  return fmt::format("le processus {} n'existe plus ; rien n'a été fait", pid);
}

std::string invalid_pid_text(uint32_t pid) { return fmt::format("PID {} invalide", pid); }

Status check_pid(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return error(invalid_pid_text(pid));
  return ok_status();
}

Result<platform::Pidfd> open_target(const ProcessTarget& target) {
  if (auto valid = check_pid(target.pid); !valid) return error(valid.error());
  auto pidfd = platform::open_pidfd(target.pid);
  if (!pidfd || !target.started_secs) return pidfd;
  const auto start = platform::read_start_ticks(platform::SystemRoots{}, target.pid);
  // The pidfd was opened first: if its process is still alive now, the /proc entry just read
  // was that process's and not a successor's.
  if (!start || !platform::send_signal(*pidfd, 0) ||
      !start_matches(*target.started_secs, *start, platform::clock_ticks_per_second()))
    return error(process_gone_text(target.pid));
  return pidfd;
}

}  // namespace mardelion
