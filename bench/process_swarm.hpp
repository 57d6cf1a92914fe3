#pragma once
// A crowd of idle child processes, so that sampling benchmarks measure a machine with as many
// processes as a busy desktop. Each child holds a few open files, as desktop programs do, and
// only waits for a signal; all are killed and reaped when the swarm goes, and each dies with
// this program should it end abnormally.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace mardelion::bench {

class ProcessSwarm {
 public:
  explicit ProcessSwarm(size_t count, int files = 16) {
    const pid_t parent = ::getpid();
    pids_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid < 0) break;  // the process limit was reached: run with what we have
      if (pid == 0) {
        // Only async-signal-safe calls between fork and _exit.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        for (int f = 0; f < files; ++f) ::open(f % 2 ? "/dev/null" : "/proc/self/stat", O_RDONLY);
        for (;;) ::pause();
      }
      pids_.push_back(pid);
    }
  }
  ~ProcessSwarm() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  ProcessSwarm(const ProcessSwarm&) = delete;
  ProcessSwarm& operator=(const ProcessSwarm&) = delete;

  size_t size() const { return pids_.size(); }
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

// The swarm every benchmark of one program shares: started on first use, ended at exit. Its
// size is `count`, or MARDELION_BENCH_PROCESSES when that is set (to measure at 2,000).
inline ProcessSwarm& shared_swarm(size_t count = 500) {
  static ProcessSwarm swarm([count] {
    const char* wanted = std::getenv("MARDELION_BENCH_PROCESSES");
    return wanted && *wanted ? size_t(std::strtoul(wanted, nullptr, 10)) : count;
  }());
  return swarm;
}

}  // namespace mardelion::bench
