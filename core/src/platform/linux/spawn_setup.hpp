#pragma once
// What the Linux code that starts programs shares: the posix_spawn settings, the argument
// list in exec's form, and the reaping of children nobody waits for.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mardelion::platform {

// Spawn settings shared by every program we start: default signal handling and an empty
// signal mask (ignored signals would otherwise be inherited), no descriptor of ours beyond
// the three standard ones.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  explicit SpawnSetup(bool new_session) {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigmask(&attributes, &empty);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attributes, flags);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  void close_the_rest() { ::posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A list of strings as exec wants it (argv or envp): pointers into `texts`, then a null.
inline std::vector<char*> argv_pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for a child of ours to end and collects its exit status.
inline void reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Someone must collect a started program's exit status, or it stays a zombie for our whole run.
inline void reap_in_background(pid_t child) {
  try {
    std::thread(reap, child).detach();
  } catch (const std::system_error&) {
    // Without a thread the child still runs fine; it is reaped when we exit.
  }
}

}  // namespace mardelion::platform
