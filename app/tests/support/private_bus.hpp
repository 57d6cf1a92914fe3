/*
 * Runs dbus-daemon as a child process with its standard output sent into a pipe. The first line it
 * prints is taken as the bus address, and destruction sends the daemon SIGTERM and waits for it.
 * If the pipe or the spawn fails, pid_ stays -1 and running() reports false.
 */
#pragma once
// A private D-Bus daemon for one test: started on construction, its address readable, killed
// and reaped on destruction.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace mardelion::testing {

class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    // Without a pipe, the object keeps pid -1 and an empty address.
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Reads byte by byte up to the first newline, so the address never includes the newline. A
    // daemon that closes its output early leaves a short or empty address.
    char c = 0;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace mardelion::testing
