/*
 * Starts programs that outlive the caller, and waits for a process to end. spawn_detached_silent
 * runs one with the caller's rights and its output discarded. spawn_detached_as forks, switches
 * the child to the given user, groups and environment, and learns of any failure up to exec
 * through a close-on-exec pipe. wait_for_exit watches a pidfd until the process ends or the
 * timeout passes.
 */
#include "platform/handover.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/linux/spawn_setup.hpp"
#include "win/error_text.hpp"

extern char** environ;

namespace mardelion::platform {

bool wait_for_exit(uint32_t pid, std::chrono::milliseconds timeout) {
  // Zero or a value beyond the pid_t range names no process that can be waited on, so it is
  // answered as ended.
  if (pid == 0 || pid > INT32_MAX) return true;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (fd < 0) return true;  // already gone
  pollfd watch{static_cast<int>(fd), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int ready = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is recomputed after each EINTR so every retry keeps the one deadline; a passed
    // deadline polls once without waiting.
    ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready >= 0 || errno != EINTR) break;
  }
  ::close(static_cast<int>(fd));
  // A pidfd turns readable when its process exits, so 0 means the timeout passed; a poll error
  // also answers true.
  return ready != 0;
}

Status spawn_detached_silent(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return error(win_error_text(ENOENT));
  SpawnSetup setup(true);
  ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  setup.close_the_rest();
  auto args = argv_pointers(argv);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (spawned != 0) return error(win_error_text(static_cast<uint32_t>(spawned)));
  reap_in_background(child);
  return ok_status();
}

Status spawn_detached_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
  if (argv.empty() || argv[0].empty()) return error(win_error_text(ENOENT));
  // Everything the child needs is prepared here: between fork and exec only calls that are
  // safe in a copy of a threaded process run.
  auto args = argv_pointers(argv);
  auto envp = argv_pointers(env);
  // The child writes its errno here only when it fails before or at exec; a successful exec closes
  // the write end, and the parent's read then sees end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return error(last_error_text());
  const pid_t child = ::fork();
  if (child < 0) {
    const int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error(win_error_text(static_cast<uint32_t>(code)));
  }
  if (child == 0) {
    ::close(report[0]);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    ::setsid();
    // No descriptor of ours reaches the program (the report pipe closes on exec too).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int code = 0;
    (void)!::chdir("/");  // not the elevated process's folder
    // The user is taken for good: getting root back must fail.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
        (uid != 0 && ::setuid(0) == 0)) {
      // errno can still be 0 when only the final setuid(0) check succeeded, so EPERM is reported
      // then.
      code = errno ? errno : EPERM;
    } else {
      ::execve(argv[0].c_str(), args.data(), envp.data());
      code = errno;
    }
    (void)!::write(report[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(report[1]);
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A full errno means the child failed and is exiting, so it is reaped at once; after a
  // successful exec it is reaped in the background.
  if (got == static_cast<ssize_t>(sizeof code)) {
    reap(child);
    return error(win_error_text(static_cast<uint32_t>(code)));
  }
  reap_in_background(child);
  return ok_status();
}

}  // namespace mardelion::platform
