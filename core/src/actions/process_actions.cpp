/*
 * Carries out the user's actions on processes and threads. Each action first confirms the target
 * through open_running, which yields a pidfd that stays open for the rest of the call. It then
 * acts either by a signal through that pidfd or thread by thread through for_each_thread. The
 * per-thread loop goes in list order and stops at the first refusal. Threads already changed keep
 * their change, and a thread that ended mid-way is skipped.
 */
#include "actions/process_actions.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/process_control.hpp"

namespace mardelion {
namespace {

const char* const kSelfSuspendText = "Mardelion ne peut pas se suspendre lui-même : rien ne pourrait le reprendre";
const char* const kOwnThreadText = "Mardelion ne peut pas suspendre un de ses propres threads : rien ne pourrait le reprendre";

// Applies `change` to every thread of the process; a thread that ended meanwhile is passed
// over. Stops at the first refusal.
Status for_each_thread(uint32_t pid, const std::function<Status(uint32_t)>& change) {
  const platform::SystemRoots roots;
  const auto tids = platform::list_threads(roots, pid);
  // An empty thread list means the process has gone.
  if (tids.empty()) return error(process_gone_text(pid));
  for (const uint32_t tid : tids) {
    if (auto done = change(tid); !done) {
      std::error_code ec;
      // exists() with an error code returns false when the check itself fails, so such a thread is
      // also passed over as ended.
      if (!std::filesystem::exists(roots.proc / std::to_string(pid) / "task" / std::to_string(tid), ec)) continue;
      return done;
    }
  }
  return ok_status();
}

Status set_level_on_threads(uint32_t pid, PriorityLevel level) {
  const auto nice = nice_of(level);
  // An unknown level is refused before any thread is touched.
  if (!nice) return error(fmt::format("niveau de priorité inconnu ({})", static_cast<int>(level)));
  return for_each_thread(pid, [&](uint32_t tid) { return platform::set_thread_nice(tid, *nice); });
}

// Sends `signal` to the target while it runs: a zombie takes a signal and does nothing with it.
Status signal_running(const ProcessTarget& target, int signal) {
  auto process = open_running(target);
  if (!process) return error(process.error());
  const auto sent = platform::send_signal(*process, signal);
  if (!sent) return error(sent.error());
  // A false result means the process ended between being found and being signalled.
  if (!*sent) return error(process_gone_text(target.pid));
  return ok_status();
}

}  // namespace

Status terminate_process(const ProcessTarget& target) { return signal_running(target, SIGKILL); }

Status set_process_suspended(const ProcessTarget& target, bool suspend) {
  // Only suspension is refused for this process; resuming itself goes through.
  if (suspend && target.pid == static_cast<uint32_t>(::getpid())) return error(kSelfSuspendText);
  return signal_running(target, suspend ? SIGSTOP : SIGCONT);
}

Status set_thread_suspended(uint32_t tid, bool suspend) {
  // Checks the TID's range before anything else is done.
  if (auto valid = check_pid(tid); !valid) return valid;
  if (suspend && platform::is_own_thread(tid)) return error(kOwnThreadText);
  return suspend ? platform::hold_thread(tid) : platform::release_thread(tid);
}

Status set_process_thread_suspended(const ProcessTarget& process, uint32_t tid, bool suspend) {
  if (auto valid = check_pid(tid); !valid) return valid;
  if (suspend && platform::is_own_thread(tid)) return error(kOwnThreadText);
  // The pidfd keeps the process's identity while the thread list is read.
  auto opened = open_running(process);
  if (!opened) return error(opened.error());
  const auto tids = platform::list_threads(platform::SystemRoots{}, process.pid);
  // A TID that left the process, or now names a thread of another process, is refused before it is
  // held or released.
  if (std::find(tids.begin(), tids.end(), tid) == tids.end())
    return error(fmt::format("le thread {} n'appartient plus au processus {} ; rien n'a été fait", tid, process.pid));
  return suspend ? platform::hold_thread(tid) : platform::release_thread(tid);
}

// Reading them needs no right over the process: another user's are shown as they are.
PriorityLevel get_priority(const ProcessTarget& target) {
  auto process = open_running(target);
  if (!process) return PriorityLevel::Unknown;
  // The thread whose TID equals the PID is the main thread, so this is the nice value of the main
  // thread.
  const auto nice = platform::get_thread_nice(target.pid);
  return nice ? level_of_nice(*nice) : PriorityLevel::Unknown;
}

Status set_priority(const ProcessTarget& target, PriorityLevel level) {
  // The level is checked before the process is located, so a bad level never reaches the system.
  if (!nice_of(level)) return error(fmt::format("niveau de priorité inconnu ({})", static_cast<int>(level)));
  auto process = open_running(target);
  if (!process) return error(process.error());
  return set_level_on_threads(target.pid, level);
}

Result<AffinityMasks> get_affinity(const ProcessTarget& target) {
  auto process = open_running(target);
  if (!process) return error(process.error());
  auto mask = platform::get_thread_affinity(target.pid);
  if (!mask) return error(mask.error());
  // The process mask comes from the main thread only, while the system mask lists the online
  // processors.
  return AffinityMasks{*mask, platform::online_processor_mask(platform::SystemRoots{})};
}

Status set_affinity(const ProcessTarget& target, uint64_t mask) {
  auto process = open_running(target);
  if (!process) return error(process.error());
  return for_each_thread(target.pid, [mask](uint32_t tid) { return platform::set_thread_affinity(tid, mask); });
}

Status set_efficiency_mode(const ProcessTarget& target, bool on) {
  auto process = open_running(target);
  if (!process) return error(process.error());
  // The policy is changed on all threads before the nice value. A failure here returns before
  // set_level_on_threads runs.
  if (auto policy = for_each_thread(target.pid, [on](uint32_t tid) { return platform::set_thread_idle_policy(tid, on); });
      !policy)
    return policy;
  // A failure at this step leaves the new policy in place on the threads already changed.
  return set_level_on_threads(target.pid, on ? PriorityLevel::Idle : PriorityLevel::Normal);
}

}  // namespace mardelion
