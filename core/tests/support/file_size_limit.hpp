#pragma once
// Runs a write in a child whose files may not grow past `bytes`, so the limit never reaches the
// test itself: whether the write reported its failure (SIGXFSZ is ignored, the write fails
// with EFBIG).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace mardelion::testing {

// True when `write` answered false under the limit.
inline bool failed_under_file_size_limit(rlim_t bytes, const std::function<bool()>& write) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(write() ? 1 : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace mardelion::testing
