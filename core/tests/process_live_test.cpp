// The samplers on this machine's real /proc and /sys: a spawned program with its texts, a
// busy loop's processor share, a listening TCP port, the disks and interfaces present, the
// kernel's threads, a program that execs and ends between samples.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "net/interfaces.hpp"
#include "net/socket_table.hpp"
#include "proc_stat.hpp"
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

// A TCP socket listening on a free port of the loopback address, whose address it fills in;
// -1 when none can be had.
int loopback_listener(sockaddr_in& addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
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

// The socket is opened after a first sample, once this process holds the stat files the sampler
// keeps open: they are skipped, the socket is still found.
TEST(ProcessLive, ListeningTcpPortShowsOnItsProcess) {
  ProcessSampler sampler;
  sample_processes(sampler, {}, 1.0, 1);
  ASSERT_GT(sampler.stat_files.kept(), 0u);
  sockaddr_in addr{};
  const int fd = loopback_listener(addr);
  ASSERT_GE(fd, 0);
  const uint16_t port = ntohs(addr.sin_port);

  SocketTableState state;
  sample_processes(sampler, {}, 1.0, 1);
  const SocketTable table = socket_table(state, {}, sampler);
  ::close(fd);
  ASSERT_TRUE(table.count(uint32_t(::getpid())));
  const auto& ports = table.at(uint32_t(::getpid())).listening_ports;
  EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end());
}

// A child forked after the sockets were opened holds them too: both processes listen on the
// port (ending one does not free it), and the connection they share is marked as shared.
TEST(ProcessLive, ForkedChildSharesItsParentsSockets) {
  sockaddr_in addr{};
  const int listener = loopback_listener(addr);
  ASSERT_GE(listener, 0);
  const uint16_t port = ntohs(addr.sin_port);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  struct stat a {}, b {};
  ::fstat(client, &a);
  ::fstat(served, &b);
  const std::vector<uint64_t> connections = {std::min(a.st_ino, b.st_ino), std::max(a.st_ino, b.st_ino)};

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) ::pause();
  }
  ProcessSampler sampler;
  SocketTableState state;
  sample_processes(sampler, {}, 1.0, 1);
  const SocketTable table = socket_table(state, {}, sampler);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int fd : {served, client, listener}) ::close(fd);
  for (const pid_t pid : {::getpid(), child}) {
    ASSERT_TRUE(table.count(uint32_t(pid))) << pid;
    const SocketInfo& info = table.at(uint32_t(pid));
    EXPECT_NE(std::find(info.listening_ports.begin(), info.listening_ports.end(), port), info.listening_ports.end())
        << pid;
    std::vector<uint64_t> shared = info.shared_connections;
    std::sort(shared.begin(), shared.end());
    EXPECT_TRUE(std::includes(shared.begin(), shared.end(), connections.begin(), connections.end())) << pid;
    EXPECT_GE(info.established, 2u) << pid;
  }
}

// Checked against the kernel's own tables: the disk behind the root file system (found from
// its device number, not by the disk sampler's rules) is listed with "/" and the size statvfs
// gives; the interfaces are the ones /sys/class/net shows as up on real hardware.
TEST(ProcessLive, DisksAndInterfacesOfThisMachine) {
  const platform::SystemRoots roots;
  const auto drives = collect_drives(roots);
  DiskSampler disk_sampler;
  const auto disks = sample_disks(disk_sampler, roots, drives, 1.0);
  for (const DriveSpace& d : drives) EXPECT_FALSE(d.disks.empty());

  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  struct statvfs root_fs {};
  ASSERT_EQ(::statvfs("/", &root_fs), 0);
  namespace fs = std::filesystem;
  std::error_code ec;
  // /sys/dev/block/M:m is the partition (or the whole disk); its folder's parent in /sys/block
  // naming is the disk when it is a partition.
  const fs::path device =
      fs::canonical(fmt::format("/sys/dev/block/{}:{}", major(root.st_dev), minor(root.st_dev)), ec);
  if (ec || device.string().find("/virtual/") != std::string::npos) {
    std::printf("the root file system is on no physical disk (%s): its disk is not checked\n", device.c_str());
  } else {
    const std::string disk = fs::exists(device / "partition") ? device.parent_path().filename().string()
                                                               : device.filename().string();
    const DiskInfo* found = nullptr;
    for (const DiskInfo& d : disks)
      if (d.name.rfind("Disque " + disk + " ", 0) == 0 || d.name == "Disque " + disk) found = &d;
    ASSERT_NE(found, nullptr) << disk;
    EXPECT_NE((found->name + " ").find(" / "), std::string::npos) << found->name;
    EXPECT_GE(found->total, uint64_t(root_fs.f_blocks) * root_fs.f_frsize);
    EXPECT_GE(found->total, found->free);
    std::ifstream diskstats("/proc/diskstats");
    std::string line;
    bool in_diskstats = false;
    while (std::getline(diskstats, line)) in_diskstats |= line.find(" " + disk + " ") != std::string::npos;
    EXPECT_TRUE(in_diskstats);
  }

  std::set<std::string> expected;
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    std::ifstream state(entry.path() / "operstate");
    std::string operstate;
    state >> operstate;
    const std::string real = fs::canonical(entry.path(), ec).string();
    if (operstate == "up" && real.find("/devices/virtual/") == std::string::npos) expected.insert(entry.path().filename());
  }
  NetPrevious previous;
  std::set<std::string> listed;
  for (const NetInterface& n : sample_interfaces(previous, roots, 1.0)) listed.insert(n.name);
  EXPECT_EQ(listed, expected);
}

// The kernel's threads, told by the kernel's own flag in each /proc/[pid]/stat.
struct KernelThreads {
  std::set<uint32_t> pids;
  uint32_t daemon = 0;
};
KernelThreads kernel_threads_now() {
  KernelThreads k;
  mardelion::testing::for_each_process_stat([&](uint32_t pid, const std::vector<std::string>& fields) {
    if (!(std::stoull(fields[6]) & 0x00200000)) return;
    k.pids.insert(pid);
    if (fields[1] == "0") k.daemon = pid;
  });
  return k;
}

TEST(ProcessLive, KernelThreadsAreFoldedIntoOneSystemProcess) {
  const KernelThreads before = kernel_threads_now();
  ProcessSampler sampler;
  const auto list = sample_processes(sampler, {}, 1.0, 1);
  const KernelThreads after = kernel_threads_now();
  std::vector<const ProcessInfo*> kernel;
  for (const auto& p : list) {
    if (p.kernel) kernel.push_back(&p);
    if (p.pid != before.daemon) {
      EXPECT_FALSE(before.pids.count(p.pid) && after.pids.count(p.pid)) << p.name;
    }
  }
  if (before.daemon == 0) {  // a container that shows no kernel threads
    EXPECT_TRUE(kernel.empty());
    return;
  }
  ASSERT_EQ(kernel.size(), 1u);
  EXPECT_EQ(kernel[0]->pid, before.daemon);
  // Kernel workers come and go while the list is read: it holds at least every thread alive
  // before and after it, and none but those seen then (one that came and went within the
  // read is the rare exception the bound leaves out).
  size_t throughout = 0;
  for (const uint32_t pid : before.pids) throughout += after.pids.count(pid);
  std::set<uint32_t> seen = before.pids;
  seen.insert(after.pids.begin(), after.pids.end());
  EXPECT_GE(kernel[0]->threads, throughout);
  EXPECT_LE(kernel[0]->threads, seen.size());
}

// A child of ours that execs a program which ends at once, all between two samples: its zombie
// is named after that program, not after us.
TEST(ProcessLive, ProgramThatExecsAndEndsBetweenSamplesIsNamedAfterWhatItRan) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    if (::read(go[0], &byte, 1) == 1) ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  ::close(go[0]);
  ProcessSampler sampler;
  const auto before = sample_processes(sampler, {}, 1.0, 1);
  char byte = 1;
  const bool told = ::write(go[1], &byte, 1) == 1;
  ::close(go[1]);
  bool zombie = false;
  for (int i = 0; told && !zombie && i < 1000; ++i) {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(in, line);
    zombie = line.size() > line.rfind(')') + 2 && line[line.rfind(')') + 2] == 'Z';
    if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto after = sample_processes(sampler, {}, 1.0, 1);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(zombie);
  const ProcessInfo *a = find(before, uint32_t(child)), *b = find(after, uint32_t(child));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->name, "true");
  EXPECT_TRUE(b->zombie);
  EXPECT_EQ(b->name, "true");
}

// A child of ours writes 40 bytes and forks a grandchild that writes 40 MiB; once the sampler
// has seen the grandchild, it ends and our child collects it, which adds the grandchild's 40 MiB
// to our child's own counters. Our child's transfers, summed as the history sums them, stay
// what it wrote itself.
TEST(ProcessLive, ParentThatCollectsAChildShowsOnlyItsOwnTransfers) {
  constexpr size_t written = 40u << 20;
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::write(null, "forty bytes of its own, and no more here", 40) != 40) ::_exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
      static char block[1 << 16];
      for (size_t done = 0; done < written; done += sizeof block)
        if (::write(null, block, sizeof block) != ssize_t(sizeof block)) ::_exit(1);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
      ::_exit(0);
    }
    if (child < 0 || ::waitpid(child, nullptr, 0) != child) ::_exit(1);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(go[0]);
  ::close(ready[1]);
  char byte = 0;
  const bool wrote = ::read(ready[0], &byte, 1) == 1;
  ProcessSampler sampler;
  double counted = -1;
  if (wrote) {
    sample_processes(sampler, {}, 1.0, 1);  // both known, the grandchild's 40 MiB with it
    if (::write(go[1], &byte, 1) == 1 && ::read(ready[0], &byte, 1) == 1) {
      counted = 0;
      for (int tick = 0; tick < 3; ++tick) {
        const auto list = sample_processes(sampler, {}, 1.0, 1);
        if (const ProcessInfo* p = find(list, uint32_t(parent))) counted += p->io_rate.value_or(0) * 1.0;
      }
    }
  }
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ::close(go[1]);
  ::close(ready[0]);
  ASSERT_TRUE(wrote);
  ASSERT_GE(counted, 0) << "the child collected its grandchild";
  EXPECT_LT(counted, double(1u << 20)) << "not the grandchild's " << written << " bytes";
}
