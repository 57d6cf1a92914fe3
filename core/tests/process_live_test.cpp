// The samplers on this machine's real /proc and /sys: a spawned program with its texts, a
// busy loop's processor share, a listening TCP port, and the disks and interfaces present.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/interfaces.hpp"
#include "net/socket_table.hpp"
#include "process/process_sampler.hpp"
#include "system/disks.hpp"
#include "system/drives.hpp"

extern char** environ;

using namespace mardelion;

namespace {

class Child {
 public:
  // `own_session`: where the scheduler shares time between sessions first, a machine crowded
  // by builds cannot starve the child.
  explicit Child(std::vector<std::string> args, bool own_session = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    if (own_session) ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    if (::posix_spawn(&pid_, argv[0], nullptr, &attr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawnattr_destroy(&attr);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

const ProcessInfo* find(const std::vector<ProcessInfo>& list, uint32_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

// Samples until the spawned program has exec'd (its name is no longer ours).
std::vector<ProcessInfo> sample_until_named(ProcessSampler& sampler, pid_t pid, const std::string& name) {
  std::vector<ProcessInfo> list;
  for (int i = 0; i < 50; ++i) {
    list = sample_processes(sampler, {}, 0.1, 1);
    const ProcessInfo* p = find(list, uint32_t(pid));
    if (p && p->name == name) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return list;
}

}  // namespace

TEST(ProcessLive, SpawnedProgramAppearsWithItsTexts) {
  const std::string sleep_path = std::filesystem::canonical("/bin/sleep").string();
  Child child({"/bin/sleep", "30"});
  ASSERT_GT(child.pid(), 0);
  ProcessSampler sampler;
  const auto list = sample_until_named(sampler, child.pid(), "sleep");
  const ProcessInfo* p = find(list, uint32_t(child.pid()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "sleep");
  EXPECT_EQ(p->parent_pid, uint32_t(::getpid()));
  EXPECT_EQ(p->path, sleep_path);
  EXPECT_EQ(p->command_line, "/bin/sleep 30");
  EXPECT_FALSE(p->user.empty());
  EXPECT_EQ(p->arch, "x64");
  EXPECT_EQ(p->threads, 1u);
  EXPECT_GE(p->handles, 3u);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].pid, 0u);
}

TEST(ProcessLive, BusyLoopUsesOneProcessorsShare) {
  Child child({"/bin/sh", "-c", "while :; do :; done"}, true);
  ASSERT_GT(child.pid(), 0);
  ProcessSampler sampler;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  sample_processes(sampler, {}, 1.0, processors);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto list = sample_processes(sampler, {}, dt, processors);
  const ProcessInfo* p = find(list, uint32_t(child.pid()));
  ASSERT_NE(p, nullptr);
  const double expected = 100.0 / processors;
  // Tolerant bounds: other work may share the machine.
  EXPECT_GT(p->cpu, expected * 0.25);
  EXPECT_LT(p->cpu, expected * 1.2);
  ASSERT_TRUE(p->hot_thread);
  EXPECT_EQ(p->hot_thread->tid, uint32_t(child.pid()));
  EXPECT_GT(p->hot_thread->percent, 30.0f);
  EXPECT_FALSE(p->suspended);

  ::kill(child.pid(), SIGSTOP);
  for (int i = 0; i < 100; ++i) {
    const auto stopped = sample_processes(sampler, {}, 0.1, processors);
    if (find(stopped, uint32_t(child.pid()))->suspended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(find(sample_processes(sampler, {}, 0.1, processors), uint32_t(child.pid()))->suspended);
  ::kill(child.pid(), SIGCONT);
}

TEST(ProcessLive, ListeningTcpPortShowsOnItsProcess) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t port = ntohs(addr.sin_port);

  ProcessSampler sampler;
  SocketTableState state;
  sample_processes(sampler, {}, 1.0, 1);
  const SocketTable table = socket_table(state, {}, sampler);
  ::close(fd);
  ASSERT_TRUE(table.count(uint32_t(::getpid())));
  const auto& ports = table.at(uint32_t(::getpid())).listening_ports;
  EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end());
}

TEST(ProcessLive, DisksAndInterfacesOfThisMachine) {
  const platform::SystemRoots roots;
  const auto drives = collect_drives(roots);
  DiskSampler disk_sampler;
  const auto disks = sample_disks(disk_sampler, roots, drives, 1.0);
  for (const DiskInfo& d : disks) {
    EXPECT_EQ(d.name.rfind("Disque ", 0), 0u);
    EXPECT_GE(d.total, d.free);
  }
  for (const DriveSpace& d : drives) EXPECT_FALSE(d.disks.empty());
  NetPrevious previous;
  for (const NetInterface& n : sample_interfaces(previous, roots, 1.0)) EXPECT_NE(n.name, "lo");
}
