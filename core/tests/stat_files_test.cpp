// The stat files kept open between samples, on this machine's /proc: a kept file gives the
// process's current state at each read and fails once the process is reaped; the limit holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "process/stat_files.hpp"

using namespace mardelion;

namespace {

// A forked child that waits for a signal; killed and reaped at the end if still there.
struct PausedChild {
  PausedChild() : pid(::fork()) {
    if (pid == 0) {
      for (;;) ::pause();
    }
  }
  ~PausedChild() { reap(); }
  void reap() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid;
};

std::string stat_path(pid_t pid) { return std::to_string(pid) + "/stat"; }

char state_of(const std::string& stat) {
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

TEST(StatFiles, KeptFileFollowsItsProcessUntilItIsReaped) {
  const proc::Fd proc_dir = proc::open_dir(AT_FDCWD, "/proc");
  ASSERT_TRUE(proc_dir);
  PausedChild child;
  ASSERT_GT(child.pid, 0);
  StatFiles files(8);
  std::string text;
  ASSERT_TRUE(files.read(proc_dir.get(), uint32_t(child.pid), stat_path(child.pid).c_str(), text));
  EXPECT_EQ(text.rfind(std::to_string(child.pid) + " (", 0), 0u) << text;
  EXPECT_EQ(files.kept(), 1u);

  // Read again through the kept file: the kernel's current text, not the first one.
  ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, id_t(child.pid), &info, WSTOPPED | WNOWAIT), 0);
  ASSERT_TRUE(files.read(proc_dir.get(), uint32_t(child.pid), stat_path(child.pid).c_str(), text));
  EXPECT_EQ(state_of(text), 'T') << text;
  EXPECT_EQ(files.kept(), 1u);

  child.reap();
  EXPECT_FALSE(files.read(proc_dir.get(), uint32_t(info.si_pid), stat_path(info.si_pid).c_str(), text));
  EXPECT_EQ(files.kept(), 0u);
}

TEST(StatFiles, KeepsNoMoreThanItsLimitAndClosesTheFilesOfProcessesNotRead) {
  const proc::Fd proc_dir = proc::open_dir(AT_FDCWD, "/proc");
  ASSERT_TRUE(proc_dir);
  PausedChild first, second;
  StatFiles files(1);
  std::string text;
  for (pid_t pid : {first.pid, second.pid})
    EXPECT_TRUE(files.read(proc_dir.get(), uint32_t(pid), stat_path(pid).c_str(), text)) << "read by name past the limit";
  EXPECT_EQ(files.kept(), 1u);
  files.close_unread();
  EXPECT_EQ(files.kept(), 1u) << "read since the last call";
  // Only the second is read now, by name while the first one's file fills the room; the first
  // one's file is closed as not read, and the second one's kept at its next read.
  ASSERT_TRUE(files.read(proc_dir.get(), uint32_t(second.pid), stat_path(second.pid).c_str(), text));
  files.close_unread();
  EXPECT_EQ(files.kept(), 0u);
  ASSERT_TRUE(files.read(proc_dir.get(), uint32_t(second.pid), stat_path(second.pid).c_str(), text));
  EXPECT_EQ(files.kept(), 1u);
}

TEST(StatFiles, DefaultLimitLeavesHalfOfTheOpenFileLimit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const StatFiles files;
  if (limit.rlim_cur != RLIM_INFINITY) {
    EXPECT_LE(files.limit(), size_t(limit.rlim_cur) / 2);
  }
}
