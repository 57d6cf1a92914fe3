#pragma once
// Only one copy per user shows a window. The first copy holds an flock on "instance.lock" in
// the instance folder; a Unix socket beside it ("show.sock") carries the requests of a later
// copy: "show yourself", or, from the relaunch with administrator rights, "hand over"; the
// running copy answers once it took the request (a copy built before that answer existed reads
// the request and closes, which means taken too). The kernel drops the lock with its holder, so a
// copy that crashed never blocks a new start, and its stale socket is replaced. A copy that holds
// the lock but is stopped or hung is waited for 2 s at most, to connect and to answer. One that
// takes no request (starting, or quitting: it refuses the connection, or closes it unread) is
// asked again, and its lock tried again, for 5 s at most: a copy that quits is gone by then, and
// the later start takes the lock and opens its own window. A start that gives up says what its
// tries met and how long it waited.
//
// The instance folder is "mardelion" in the user's runtime folder ($XDG_RUNTIME_DIR; for a
// copy run as root, that of the account it works for: platform::folder_variables) when that folder is the user's own with mode 0700, as the XDG
// rules require; otherwise "mardelion" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), a place no other user can take. It is made 0700 and checked on the open
// descriptor, and its files are reached through that descriptor, so the 108-byte limit of a
// socket path never applies to the folder's own path. An elevated copy does all of this with
// the invoking user's rights (platform/as_user.hpp).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/as_user.hpp"
#include "platform/owned_fd.hpp"
#include "result.hpp"

namespace mardelion {

struct InstanceFolder {
  std::filesystem::path path;                 // the folder itself
  bool make_parents = false;                  // the cache folder may not exist yet
  std::optional<platform::UserAccount> user;  // whose rights it is handled with; none: this process
};

// The instance folder of this copy's user, from the environment; an error when none can be
// named (no usable runtime folder and no home folder).
Result<InstanceFolder> instance_folder();

// The held lock and the listening socket of the first copy; closed when destroyed (the socket,
// once a ShowListener took it, by that listener).
class InstanceGuard {
 public:
  InstanceGuard(platform::OwnedFd lock, platform::OwnedFd listener, uid_t owner)
      : lock_(std::move(lock)), listener_(std::move(listener)), owner_(owner) {}
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  int listen_fd() const { return listener_.get(); }
  uid_t owner() const { return owner_; }
  // The listening socket, for the one who answers the requests (ShowListener) and closes it.
  platform::OwnedFd take_listener() { return std::move(listener_); }

 private:
  platform::OwnedFd lock_;
  platform::OwnedFd listener_;
  uid_t owner_;
};

struct InstanceTiming {
  int restart_attempts = 50;  // "--restart": tries to take the lock, 100 ms apart
  std::chrono::milliseconds restart_pause{100};
};

// A normal start: the guard when this copy is the first; nothing when another copy runs and
// took the request to show itself; an error text saying why when neither holds (a broken folder
// or lock file, a copy that holds the lock and does not answer within 2 s, or takes no request
// for 5 s).
Result<std::unique_ptr<InstanceGuard>> acquire_single_instance(const InstanceFolder& folder);

// The relaunch with administrator rights ("--restart"), once its own window exists: asks the
// running copy to hand over (it saves its settings and ends), then waits for its lock. When the
// running copy stays, it is asked to show itself and nothing is returned.
Result<std::unique_ptr<InstanceGuard>> take_over_single_instance(const InstanceFolder& folder,
                                                                 InstanceTiming timing = {});

// Answers each accepted connection of the same user (or of the administrator) from the moment
// it is made, in a thread of its own, so a later copy is told its request was taken while this
// one is still opening its window. The request becomes `on_show`, or `on_handover` when an
// elevated successor asks this copy to end; one that comes before `attach` waits for it. The
// thread is woken and joined when the listener is destroyed.
class ShowListener {
 public:
  // Takes the guard's listening socket, and closes it itself: from its thread once a hand-over
  // is taken (the copy ends, and takes no later request), or when stopped. The guard may then
  // end at any time: the thread never uses it.
  explicit ShowListener(InstanceGuard& guard);
  ShowListener(InstanceGuard& guard, std::function<void()> on_show, std::function<void()> on_handover = {});
  ~ShowListener();
  ShowListener(const ShowListener&) = delete;
  ShowListener& operator=(const ShowListener&) = delete;

  // Hands over the requests taken so far, then each one as it comes.
  void attach(std::function<void()> on_show, std::function<void()> on_handover = {});

  // Takes no more requests: the thread ends (a request it is answering is answered first), then
  // the socket closes; a later start is refused at once, or reset while queued, and waits for the
  // lock.
  void stop();

 private:
  void run();
  bool deliver(bool handover);  // true when this copy hands over (and ends)
  void answer(bool handover);  // with the mutex held

  int stop_fd_ = -1;
  platform::OwnedFd listener_;  // used by the thread alone while it runs
  uid_t owner_;
  std::mutex mutex_;  // guards the callbacks and what waits for them
  std::function<void()> on_show_;
  std::function<void()> on_handover_;
  bool attached_ = false;
  bool show_waiting_ = false;
  bool handover_waiting_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// The first copy's guard and its listener, made together when the instance is taken.
struct HeldInstance {
  explicit HeldInstance(std::unique_ptr<InstanceGuard> taken)
      : guard(std::move(taken)), listener(*guard) {}
  // A copy that quits says so first: a start made from now on is never told "taken" (and left
  // without a window) but waits for the lock and opens its own window.
  void stop_taking_requests() { listener.stop(); }
  std::unique_ptr<InstanceGuard> guard;
  ShowListener listener;  // after the guard: it ends first
};

}  // namespace mardelion
