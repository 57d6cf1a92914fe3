#pragma once
// Only one copy per user shows a window. The first copy holds an flock on "instance.lock" in
// the user's runtime folder; a Unix socket beside it ("show.sock") carries the "show yourself"
// request of a later copy, which then ends. The kernel drops the lock with its holder, so a
// copy that crashed never blocks a new start, and its stale socket is replaced.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "result.hpp"

namespace mardelion {

// The user whose copy this is: the invoking user of an elevated copy started through pkexec
// (PKEXEC_UID), else the real user.
uid_t instance_owner();

// "$XDG_RUNTIME_DIR/mardelion" (an elevated copy: the invoking user's /run/user/<uid>), else
// the per-user temporary folder; 0700 and owned by `instance_owner`.
Result<std::filesystem::path> instance_folder();

// The held lock and the listening socket of the first copy; closed when destroyed.
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, int listen_fd, uid_t owner) : lock_fd_(lock_fd), listen_fd_(listen_fd), owner_(owner) {}
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  int listen_fd() const { return listen_fd_; }
  uid_t owner() const { return owner_; }

 private:
  int lock_fd_;
  int listen_fd_;
  uid_t owner_;
};

struct InstanceTiming {
  int restart_attempts = 50;  // "--restart": tries to take the lock, 100 ms apart
  std::chrono::milliseconds restart_pause{100};
};

// The guard when this copy is the first; none when another copy runs (it has been asked to
// show itself) or when the lock or socket cannot be made (nothing was signalled then). An
// elevated copy started with "--restart" (the relaunch with administrator rights) first asks
// the running copy to hand over, that is to end, and then waits for its lock.
std::unique_ptr<InstanceGuard> acquire_single_instance(bool restart, const std::filesystem::path& folder,
                                                       InstanceTiming timing = {});
std::unique_ptr<InstanceGuard> acquire_single_instance(bool restart);

// Turns each accepted connection of the same user (or of the administrator) into `on_show`,
// or into `on_handover` when an elevated successor asks this copy to end. A thread of its own,
// woken and joined when the listener is destroyed.
class ShowListener {
 public:
  ShowListener(const InstanceGuard& guard, std::function<void()> on_show, std::function<void()> on_handover = {});
  ~ShowListener();
  ShowListener(const ShowListener&) = delete;
  ShowListener& operator=(const ShowListener&) = delete;

 private:
  void run(int listen_fd, uid_t owner);

  int stop_fd_ = -1;
  std::function<void()> on_show_;
  std::function<void()> on_handover_;
  std::thread thread_;
};

}  // namespace mardelion
