// The samplers on this machine's real /proc and /sys: a spawned program with its texts, a
// busy loop's processor share, a listening TCP port, the disks and interfaces present, the
// kernel's threads and the pages a forked child shares.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <fmt/format.h>
#include <sys/mman.h>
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
#include "platform/clock.hpp"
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
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    // getline, not a stream buffer iterator: a read of a process that has just ended fails
    // with ESRCH, which the iterator throws and the stream only notes.
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    uint64_t ppid = 0, skip = 0, flags = 0;
    fields >> state >> ppid >> skip >> skip >> skip >> skip >> flags;
    if (!(flags & 0x00200000)) continue;
    k.pids.insert(uint32_t(std::stoul(name)));
    if (ppid == 0) k.daemon = uint32_t(std::stoul(name));
  }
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

// A child that touched 500 MB forks a grandchild that only reads them: the pages are shared by
// the two, and neither owns them alone.
TEST(ProcessLive, ForkedChildSharingItsParentsPagesIsNotCountedTwice) {
  constexpr size_t size = 500u << 20;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto* pages = static_cast<volatile char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (pages == MAP_FAILED) ::_exit(1);
    for (size_t i = 0; i < size; i += 4096) pages[i] = 1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      unsigned sum = 0;
      for (size_t i = 0; i < size; i += 4096) sum += unsigned(pages[i]);
      const pid_t me = ::getpid();
      if (sum != 0 && ::write(ready[1], &me, sizeof me) != sizeof me) ::_exit(1);
      for (;;) ::pause();
    }
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pid_t child = 0;
  const bool got = ::read(ready[0], &child, sizeof child) == sizeof child;
  ::close(ready[0]);
  ProcessSampler sampler;
  const auto list = got ? sample_processes(sampler, {}, 1.0, 1) : std::vector<ProcessInfo>{};
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ASSERT_TRUE(got);
  const ProcessInfo* a = find(list, uint32_t(parent));
  const ProcessInfo* b = find(list, uint32_t(child));
  ASSERT_TRUE(a && b);
  EXPECT_LT(b->private_working_set, 64u << 20) << "the reader owns none of the pages";
  EXPECT_LT(a->private_working_set.value() + b->private_working_set.value(), size) << "counted once at most, not twice";
}
// The boot clock as the sampler reads it, moved on by `boot_shift_ns`: refresh turns come
// without waiting for them.
uint64_t boot_shift_ns = 0;
uint64_t shifted_boottime() { return platform::boottime_ns() + boot_shift_ns; }

// Samples once the refreshes of every process's private pages fell due: they are spread over
// the ticks of one refresh interval, a share of the processes each.
std::vector<ProcessInfo> sample_after_refresh_turn(ProcessSampler& sampler) {
  boot_shift_ns += sampler.private_refresh_ns;
  std::vector<ProcessInfo> list;
  for (uint64_t turn = 0; turn * 1'000'000'000 <= sampler.private_refresh_ns; ++turn)
    list = sample_processes(sampler, {}, 1.0, 1);
  return list;
}

// One byte of each page of `pages`, summed, read without the address sanitizer's checks: each
// check reads the range's shadow, 1/8 of its size, and a kernel that backs a read of untouched
// anonymous memory with pages of its own (this one has no shared zero page for it) would give
// the reader that much private memory of its own.
__attribute__((no_sanitize("address"))) unsigned read_every_page(const volatile char* pages, size_t size) {
  unsigned sum = 0;
  for (size_t i = 0; i < size; i += 4096) sum += unsigned(pages[i]);
  return sum;
}

// A child of ours that maps a file and, once told, reads every page of it, then sleeps.
class FileReader {
 public:
  FileReader(int file, size_t size) {
    if (::pipe(go_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(go_[0]);
      ::close(done_[1]);
      return;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto* pages = static_cast<volatile char*>(::mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0));
    char byte = 0;
    if (pages == MAP_FAILED || ::read(go_[0], &byte, 1) != 1) ::_exit(1);
    byte = char(read_every_page(pages, size));
    if (::write(done_[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ~FileReader() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {go_[1], done_[0]})
      if (fd >= 0) ::close(fd);
  }
  // Reads the pages; true once it did.
  bool read() {
    char byte = 1;
    return pid_ > 0 && ::write(go_[1], &byte, 1) == 1 && ::read(done_[0], &byte, 1) == 1;
  }
  uint32_t pid() const { return uint32_t(pid_); }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1}, done_[2] = {-1, -1};
};

// A file of `size` bytes, removed from its folder at once.
int scratch_file(size_t size) {
  char name[] = "/tmp/mardelion-mapped-XXXXXX";
  const int file = ::mkstemp(name);
  if (file < 0) return -1;
  ::unlink(name);
  if (::ftruncate(file, off_t(size)) != 0) {
    ::close(file);
    return -1;
  }
  return file;
}

// Two processes map one file: the pages a child reads after a first sample are shared, never
// its own, neither in the tick it reads them nor once it sleeps and its reading is refreshed.
TEST(ProcessLive, FilePagesSharedWithAnotherProcessNeverCountAsPrivate) {
  constexpr size_t size = 64u << 20;
  const int file = scratch_file(size);
  ASSERT_GE(file, 0);
  auto* ours = static_cast<volatile char*>(::mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0));
  ASSERT_NE(ours, MAP_FAILED);
  EXPECT_EQ(read_every_page(ours, size), 0u);
  boot_shift_ns = 0;
  ProcessSampler sampler;
  sampler.boottime_ns = shifted_boottime;
  std::vector<ProcessInfo> before, grown, refreshed;
  {
    FileReader child(file, size);
    before = sample_processes(sampler, {}, 1.0, 1);
    ASSERT_TRUE(child.read());
    grown = sample_processes(sampler, {}, 1.0, 1);
    refreshed = sample_after_refresh_turn(sampler);  // asleep when its refresh falls due
    const ProcessInfo *a = find(before, child.pid()), *b = find(grown, child.pid()), *c = find(refreshed, child.pid());
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(b->private_working_set, a->private_working_set.value() + (8u << 20)) << "64 MB of pages shared with us";
    EXPECT_LT(c->private_working_set, a->private_working_set.value() + (8u << 20));
  }
  ::munmap(const_cast<char*>(ours), size);
  ::close(file);
}

// Writes every page of `pages`, without the address sanitizer's checks (see read_every_page).
__attribute__((no_sanitize("address"))) void write_every_page(volatile char* pages, size_t size) {
  for (size_t i = 0; i < size; i += 4096) pages[i] = 1;
}

// In a forked child of the test: `size` bytes of its own, every page written; the child ends
// with its test.
volatile char* hold_written_pages(size_t size) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto* pages = static_cast<volatile char*>(
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (pages == MAP_FAILED) ::_exit(1);
  write_every_page(pages, size);
  return pages;
}

// An idle child of ours that wrote 64 MB of its own, then, once told, forks a child that only
// sleeps: the pages are shared copy-on-write from then on, and owned by neither, though its
// resident size does not move. Its reading is refreshed within 10 s all the same.
TEST(ProcessLive, IdleProcessThatForksNoLongerOwnsThePagesItShares) {
  constexpr size_t size = 64u << 20;
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    hold_written_pages(size);
    // A first fork, of a child that ends at once, brings in the code that forking runs: the
    // fork measured below then moves nothing of this process's resident size.
    const pid_t warm = ::fork();
    if (warm == 0) ::_exit(0);
    if (warm < 0 || ::waitpid(warm, nullptr, 0) != warm) ::_exit(1);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
    if (child < 0 || ::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) (void)::read(go[0], &byte, 1);  // sleeps: nothing more is written
  }
  ::close(go[0]);
  ::close(ready[1]);
  char byte = 0;
  const bool wrote = ::read(ready[0], &byte, 1) == 1;
  boot_shift_ns = 0;
  ProcessSampler sampler;
  sampler.boottime_ns = shifted_boottime;
  uint64_t before = 0, after = 0;
  int ticks = 0;
  if (wrote) {
    sample_processes(sampler, {}, 1.0, 1);
    boot_shift_ns += 1'000'000'000;
    const auto list = sample_processes(sampler, {}, 1.0, 1);
    if (const ProcessInfo* p = find(list, uint32_t(parent))) before = p->private_working_set.value();
    const bool forked = ::write(go[1], &byte, 1) == 1 && ::read(ready[0], &byte, 1) == 1;
    after = before;
    while (forked && after >= 16u << 20 && ticks < 12) {
      boot_shift_ns += 1'000'000'000;
      ++ticks;
      const auto list = sample_processes(sampler, {}, 1.0, 1);
      if (const ProcessInfo* p = find(list, uint32_t(parent))) after = p->private_working_set.value();
    }
  }
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ::close(go[1]);
  ::close(ready[0]);
  ASSERT_TRUE(wrote);
  EXPECT_GE(before, size - (4u << 20)) << "its own pages before the fork";
  EXPECT_LT(after, 16u << 20) << "shared with its child after it";
  EXPECT_LE(ticks, 10);
}

// Private_Clean + Private_Dirty of the process's smaps_rollup, in bytes: the kernel's own figure.
uint64_t kernel_private_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  uint64_t total = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    uint64_t kb = 0;
    if (words >> key >> kb && (key == "Private_Clean:" || key == "Private_Dirty:")) total += kb;
  }
  return total * 1024;
}

// An idle child of ours holds 64 MB it wrote and forks a child that, once told, writes every
// page in place: each write gives the writer a copy, and the pages become the idle parent's own
// again, though nobody's resident size moves and no fork, exec or end follows. Its figure
// reaches the kernel's within 10 s.
TEST(ProcessLive, IdleParentGetsBackThePagesItsChildWrote) {
  constexpr size_t size = 64u << 20;
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    volatile char* pages = hold_written_pages(size);
    const pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
      write_every_page(pages, size);
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    for (;;) ::pause();  // idle from here on
  }
  ::close(go[0]);
  ::close(ready[1]);
  char byte = 0;
  const bool forked = ::read(ready[0], &byte, 1) == 1;
  boot_shift_ns = 0;
  ProcessSampler sampler;
  sampler.boottime_ns = shifted_boottime;
  auto parent_figure = [&] {
    boot_shift_ns += 1'000'000'000;
    const auto list = sample_processes(sampler, {}, 1.0, 1);
    const ProcessInfo* p = find(list, uint32_t(parent));
    return p ? p->private_working_set.value_or(0) : 0;
  };
  uint64_t shared = size, after = 0, kernel = 0;
  int ticks = 0;
  if (forked) {
    sample_processes(sampler, {}, 1.0, 1);
    // Past every refresh that the fork brought: only the writes can tell from here on.
    for (int tick = 0; tick < 7; ++tick) shared = parent_figure();
    const bool wrote = ::write(go[1], &byte, 1) == 1 && ::read(ready[0], &byte, 1) == 1;
    while (wrote && after < size - (4u << 20) && ticks < 12) {
      ++ticks;
      after = parent_figure();
    }
    kernel = kernel_private_bytes(parent);
  }
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ::close(go[1]);
  ::close(ready[0]);
  ASSERT_TRUE(forked);
  EXPECT_LT(shared, 16u << 20) << "shared with its child after the fork";
  EXPECT_GE(after, size - (4u << 20)) << "its own again once the child wrote them";
  EXPECT_LE(ticks, 10);
  EXPECT_LT(after > kernel ? after - kernel : kernel - after, 4u << 20) << "the kernel's figure";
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
