// The private working set on this machine's real /proc, against the kernel's own figures: pages
// shared copy-on-write with a forked child or parent, and a file's pages, are nobody's own; an
// idle process's figure follows what its relatives do with the pages it shares (write, free);
// a worker detached by a double fork, or one that renames itself, still shares them. The
// sampler walks the test's own processes alone (OwnProcesses), so whatever else runs on the
// machine (thousands of processes, other runs of the same programs) takes none of its share of
// refreshes and is no candidate relative.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "process/process_sampler.hpp"
#include "proc_stat.hpp"

extern char** environ;

using namespace mardelion;

namespace {

const ProcessInfo* find(const std::vector<ProcessInfo>& list, uint32_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

// A /proc of the test's own: links to the real /proc folders of the processes of the test's
// process groups, and to the machine's files that the sampler reads beside them, in a folder
// of its own brought up to date before each sample. The sampler walks these alone.
class OwnProcesses {
 public:
  OwnProcesses() {
    char name[] = "/tmp/mardelion-own-proc-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    folder_ = name;
    for (const char* file : {"stat", "sys"})
      std::filesystem::create_directory_symlink(std::filesystem::path("/proc") / file, folder_ / file);
  }
  ~OwnProcesses() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);  // the links, not what they lead to
  }
  OwnProcesses(const OwnProcesses&) = delete;
  OwnProcesses& operator=(const OwnProcesses&) = delete;

  // The processes of this group (and those its members fork, which keep it) are walked.
  void add_group(pid_t group) { groups_.push_back(group); }

  // The roots to sample, the links brought up to date.
  platform::SystemRoots roots() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
      if (entry.path().filename() != "stat" && entry.path().filename() != "sys") std::filesystem::remove(entry, ignored);
    mardelion::testing::for_each_process_stat([&](uint32_t pid, const std::vector<std::string>& fields) {
      if (std::find(groups_.begin(), groups_.end(), std::stoi(fields[2])) != groups_.end())
        std::filesystem::create_directory_symlink("/proc/" + std::to_string(pid), folder_ / std::to_string(pid), ignored);
    });
    platform::SystemRoots roots;
    roots.proc = folder_;
    return roots;
  }

 private:
  std::filesystem::path folder_;
  std::vector<pid_t> groups_;
};

// In a child just forked by the test: a process group of its own, which what it forks keeps.
void own_group() { ::setpgid(0, 0); }

// The boot clock as the sampler reads it, moved on by `boot_shift_ns`: refresh turns come
// without waiting for them.
uint64_t boot_shift_ns = 0;

uint64_t shifted_boottime() { return platform::boottime_ns() + boot_shift_ns; }

// A sampler that reads the shifted boot clock, from no shift.
void use_shifted_clock(ProcessSampler& sampler) {
  boot_shift_ns = 0;
  sampler.boottime_ns = shifted_boottime;
}

// Samples once the refreshes of every process's private pages fell due: they are spread over
// the ticks of one refresh interval, a share of the processes each.
std::vector<ProcessInfo> sample_after_refresh_turn(ProcessSampler& sampler, OwnProcesses& own) {
  boot_shift_ns += sampler.sharing.private_refresh_ns;
  std::vector<ProcessInfo> list;
  for (uint64_t turn = 0; turn * 1'000'000'000 <= sampler.sharing.private_refresh_ns; ++turn)
    list = sample_processes(sampler, own.roots(), 1.0, 1);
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
    if (pid_ > 0) ::setpgid(pid_, pid_);  // as the child does: whichever runs first
    if (pid_ != 0) {
      ::close(go_[0]);
      ::close(done_[1]);
      return;
    }
    own_group();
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

// Samples one tick, the boot clock moved on by a second: refresh turns come without waiting.
std::vector<ProcessInfo> sample_one_second_on(ProcessSampler& sampler, OwnProcesses& own) {
  boot_shift_ns += 1'000'000'000;
  return sample_processes(sampler, own.roots(), 1.0, 1);
}

struct KernelMatch {
  int ticks = 0;                 // 13: never within 4 MB
  std::vector<uint64_t> figures;  // ours, in the order of the PIDs
  std::string gaps;               // ours and the kernel's, for the failure message
};

// Samples a tick a second (sample_one_second_on) until every process of `pids` shows a private
// working set within 4 MB of the kernel's figure read just after, 12 ticks at most.
KernelMatch sample_until_kernel_figures(ProcessSampler& sampler, OwnProcesses& own, const std::vector<pid_t>& pids) {
  KernelMatch match;
  for (bool close = false; !close && match.ticks <= 12;) {
    ++match.ticks;
    const auto list = sample_one_second_on(sampler, own);
    close = true;
    match.figures.clear();
    match.gaps.clear();
    for (pid_t pid : pids) {
      const ProcessInfo* p = find(list, uint32_t(pid));
      const uint64_t ours = p ? p->private_working_set.value_or(0) : 0;
      const uint64_t kernel = kernel_private_bytes(pid);
      match.figures.push_back(ours);
      match.gaps += fmt::format("{} shows {} for the kernel's {}; ", pid, ours, kernel);
      close = close && p && (ours > kernel ? ours - kernel : kernel - ours) < (4u << 20);
    }
  }
  return match;
}

// A Python program holding `size` bytes it wrote, which forks a child that shares them and, told
// by a byte on its input, does with them what `plan` says: "write" every page in place, "unmap"
// or "drop" them (MADV_DONTNEED), or "rename" itself; with "alone", it forks nothing. With "detach", the program forks, once
// told, a child that forks the grandchild and ends at once, as a daemon detaches. It prints the
// PID of the child (or of the grandchild, once detached), then "done" once the child acted; the
// program and its children then idle until killed. With "lend", the child does nothing, and the
// PID is followed by the address of the pages, for another process to write into them.
constexpr const char* sharer_script = R"(
import mmap, os, signal, sys
size, plan = int(sys.argv[1]), sys.argv[2]
pages = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE)
for at in range(0, size, 4096):
    pages[at] = 1

def idle():
    while True:
        signal.pause()

if plan == "alone":
    os.write(1, b"0\n")
    idle()
if plan == "detach":
    os.read(0, 1)
    r, w = os.pipe()
    middle = os.fork()
    if middle == 0:
        grandchild = os.fork()
        if grandchild == 0:
            idle()
        os.write(w, b"%d\n" % grandchild)
        os._exit(0)
    os.waitpid(middle, 0)
    os.write(1, os.read(r, 32))
    idle()
child = os.fork()
if child == 0:
    if plan == "lend":
        idle()
    os.read(0, 1)
    if plan == "write":
        for at in range(0, size, 4096):
            pages[at] = 2
    elif plan == "unmap":
        pages.close()
    elif plan == "drop":
        pages.madvise(mmap.MADV_DONTNEED)
    elif plan == "rename":
        with open("/proc/self/comm", "w") as comm:
            comm.write("worker")
    os.write(1, b"done\n")
    idle()
if plan == "lend":
    import ctypes
    os.write(1, b"%d %d\n" % (child, ctypes.addressof(ctypes.c_char.from_buffer(pages))))
    idle()
os.write(1, b"%d\n" % child)
idle()
)";

// The sharer program started: it was exec'd, so it shares no page with this test, whose own
// faults and forks then move nothing of its figures. It and its children end with the object.
class PythonSharers {
 public:
  PythonSharers(size_t size, const char* plan) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const std::string size_text = std::to_string(size);
    const char* argv[] = {"/usr/bin/python3", "-c", sharer_script, size_text.c_str(), plan, nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // a group of its own: one kill ends all
    if (::posix_spawn(&pid_, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ > 0 && std::string(plan) != "detach") child_ = read_pid();
  }
  ~PythonSharers() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {to_, from_})
      if (fd >= 0) ::close(fd);
  }
  pid_t pid() const { return pid_; }
  pid_t child() const { return child_; }
  uint64_t address() const { return address_; }  // of the pages, with "lend"
  // Tells the child to act (or the program to detach one); true once it did.
  bool tell() {
    const char byte = 1;
    if (pid_ <= 0 || ::write(to_, &byte, 1) != 1) return false;
    if (child_ > 0) return read_line() == "done";
    child_ = read_pid();
    return child_ > 0;
  }

 private:
  std::string read_line() {
    std::string line;
    char c = 0;
    while (::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // A PID, and the address that may follow it.
  pid_t read_pid() {
    const std::string line = read_line();
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (end != line.data() + line.size()) std::from_chars(end + 1, line.data() + line.size(), address_);
    return ec == std::errc() ? pid : -1;
  }

  pid_t pid_ = -1, child_ = -1;
  uint64_t address_ = 0;
  int to_ = -1, from_ = -1;
};

}  // namespace

// A child that touched 500 MB forks a grandchild that only reads them: the pages are shared by
// the two, and neither owns them alone.
TEST(PrivateMemoryLive, ForkedChildSharingItsParentsPagesIsNotCountedTwice) {
  constexpr size_t size = 500u << 20;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    own_group();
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
  ::setpgid(parent, parent);  // as the child does: whichever runs first
  OwnProcesses own;
  own.add_group(parent);
  ProcessSampler sampler;
  const auto list = got ? sample_processes(sampler, own.roots(), 1.0, 1) : std::vector<ProcessInfo>{};
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ASSERT_TRUE(got);
  const ProcessInfo* a = find(list, uint32_t(parent));
  const ProcessInfo* b = find(list, uint32_t(child));
  ASSERT_TRUE(a && b);
  EXPECT_LT(b->private_working_set, 64u << 20) << "the reader owns none of the pages";
  EXPECT_LT(a->private_working_set.value() + b->private_working_set.value(), size) << "counted once at most, not twice";
}

// Two processes map one file: the pages a child reads after a first sample are shared, never
// its own, neither in the tick it reads them nor once it sleeps and its reading is refreshed:
// its figure stays near the kernel's, which counts none of them (the pages it shares with this
// test, which runs meanwhile, may become its own).
TEST(PrivateMemoryLive, FilePagesSharedWithAnotherProcessNeverCountAsPrivate) {
  constexpr size_t size = 64u << 20;
  const int file = scratch_file(size);
  ASSERT_GE(file, 0);
  auto* ours = static_cast<volatile char*>(::mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0));
  ASSERT_NE(ours, MAP_FAILED);
  EXPECT_EQ(read_every_page(ours, size), 0u);
  ProcessSampler sampler;
  use_shifted_clock(sampler);
  std::vector<ProcessInfo> before, grown, refreshed;
  {
    FileReader child(file, size);
    OwnProcesses own;
    own.add_group(pid_t(child.pid()));
    before = sample_processes(sampler, own.roots(), 1.0, 1);
    ASSERT_TRUE(child.read());
    grown = sample_processes(sampler, own.roots(), 1.0, 1);
    refreshed = sample_after_refresh_turn(sampler, own);  // asleep when its refresh falls due
    const uint64_t kernel = kernel_private_bytes(pid_t(child.pid()));
    const ProcessInfo *a = find(before, child.pid()), *b = find(grown, child.pid()), *c = find(refreshed, child.pid());
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(b->private_working_set, kernel + (8u << 20)) << "64 MB of pages shared with us";
    EXPECT_LT(c->private_working_set, kernel + (8u << 20));
  }
  ::munmap(const_cast<char*>(ours), size);
  ::close(file);
}

// An idle child of ours that wrote 64 MB of its own, then, once told, forks a child that only
// sleeps: the pages are shared copy-on-write from then on, and owned by neither, though its
// resident size does not move. Its reading is refreshed within 10 s all the same.
TEST(PrivateMemoryLive, IdleProcessThatForksNoLongerOwnsThePagesItShares) {
  constexpr size_t size = 64u << 20;
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    own_group();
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
  ::setpgid(parent, parent);  // as the child does: whichever runs first
  OwnProcesses own;
  own.add_group(parent);
  ProcessSampler sampler;
  use_shifted_clock(sampler);
  uint64_t before = 0, after = 0;
  int ticks = 0;
  if (wrote) {
    sample_processes(sampler, own.roots(), 1.0, 1);
    boot_shift_ns += 1'000'000'000;
    const auto list = sample_processes(sampler, own.roots(), 1.0, 1);
    if (const ProcessInfo* p = find(list, uint32_t(parent))) before = p->private_working_set.value();
    const bool forked = ::write(go[1], &byte, 1) == 1 && ::read(ready[0], &byte, 1) == 1;
    after = before;
    while (forked && after >= 16u << 20 && ticks < 12) {
      boot_shift_ns += 1'000'000'000;
      ++ticks;
      const auto list = sample_processes(sampler, own.roots(), 1.0, 1);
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

// Writes `size` bytes into the pages of `pid` at `address`, as a debugger or a checkpoint tool
// does: the writes fault in that process's pages without moving its fault counts.
bool write_into(pid_t pid, uint64_t address, size_t size) {
  std::vector<char> bytes(size, 3);
  const iovec local{bytes.data(), size};
  const iovec remote{reinterpret_cast<void*>(address), size};
  return address != 0 && ::process_vm_writev(pid, &local, 1, &remote, 1, 0) == ssize_t(size);
}

// An idle program holds 64 MB it wrote and forks a child that shares them and, once told,
// writes every page in place (each write gives the writer a copy) or frees them (munmap,
// MADV_DONTNEED, which fault nothing): either way the pages become the idle parent's own again,
// though its resident size does not move and no fork, exec or end follows. Its figure reaches
// the kernel's within 10 ticks. When another process writes into the child's pages
// (process_vm_writev), not even the child's faults move: the figure reaches the kernel's once
// the reading is 2 minutes old (the boot clock is moved on that far), in the tick after.
TEST(PrivateMemoryLive, IdleParentGetsBackThePagesItsChildWritesOrFrees) {
  constexpr size_t size = 64u << 20;
  for (const std::string plan : {"write", "unmap", "drop", "lend"}) {
    PythonSharers sharers(size, plan.c_str());
    ASSERT_GT(sharers.child(), 0) << plan;
    OwnProcesses own;
    own.add_group(sharers.pid());
    ProcessSampler sampler;
    use_shifted_clock(sampler);
    sample_processes(sampler, own.roots(), 1.0, 1);
    // Past every refresh that the fork brought: only what the child does can tell from here on.
    std::vector<ProcessInfo> list;
    for (int tick = 0; tick < 7; ++tick) list = sample_one_second_on(sampler, own);
    const ProcessInfo* before = find(list, uint32_t(sharers.pid()));
    ASSERT_NE(before, nullptr) << plan;
    EXPECT_LT(before->private_working_set.value_or(size), 16u << 20) << plan << ": shared with its child";
    if (plan == "lend") {
      ASSERT_TRUE(write_into(sharers.child(), sharers.address(), size)) << plan;
      boot_shift_ns += sampler.sharing.stale_ns - 1'000'000'000;  // the next tick is 2 minutes on
    } else {
      ASSERT_TRUE(sharers.tell()) << plan;
    }
    const KernelMatch match = sample_until_kernel_figures(sampler, own, {sharers.pid()});
    EXPECT_LE(match.ticks, plan == "lend" ? 1 : 10) << plan << ": " << match.gaps;
    EXPECT_GE(match.figures.at(0), size) << plan << ": its own again";
  }
}

// A program holding 64 MB detaches a worker as a daemon does: it forks a child that forks the
// worker and ends at once. The worker, first seen under another parent, shares the 64 MB with
// the program all the same: both figures reach the kernel's within 10 ticks. An older,
// unrelated run of the same program (Debian's python3 lies at a fixed address: every run of it
// has the same text segment) holds 64 MB of its own and keeps them.
TEST(PrivateMemoryLive, DoubleForkedWorkerAndItsOriginShareTheirPages) {
  constexpr size_t size = 64u << 20;
  PythonSharers unrelated(size, "alone");
  PythonSharers sharers(size, "detach");
  ASSERT_GT(unrelated.pid(), 0);
  ASSERT_GT(sharers.pid(), 0);
  OwnProcesses own;
  own.add_group(unrelated.pid());
  own.add_group(sharers.pid());
  ProcessSampler sampler;
  use_shifted_clock(sampler);
  sample_processes(sampler, own.roots(), 1.0, 1);
  ASSERT_TRUE(sharers.tell());
  const KernelMatch match = sample_until_kernel_figures(sampler, own, {sharers.pid(), sharers.child(), unrelated.pid()});
  EXPECT_LE(match.ticks, 10) << match.gaps;
  EXPECT_LT(match.figures.at(0) + match.figures.at(1), size) << "counted once at most, not twice";
  EXPECT_GE(match.figures.at(2), size) << "the unrelated run's own";
}

// A program holding 96 MB forks a worker that renames itself, as a pre-fork server's workers do
// for their process titles: it still shares the 96 MB, and no figure counts them twice.
TEST(PrivateMemoryLive, WorkerThatRenamesItselfKeepsSharingItsPages) {
  constexpr size_t size = 96u << 20;
  PythonSharers sharers(size, "rename");
  ASSERT_GT(sharers.child(), 0);
  OwnProcesses own;
  own.add_group(sharers.pid());
  ProcessSampler sampler;
  use_shifted_clock(sampler);
  sample_processes(sampler, own.roots(), 1.0, 1);
  sample_one_second_on(sampler, own);
  ASSERT_TRUE(sharers.tell());
  const KernelMatch match = sample_until_kernel_figures(sampler, own, {sharers.pid(), sharers.child()});
  EXPECT_LE(match.ticks, 10) << match.gaps;
  EXPECT_LT(match.figures.at(0) + match.figures.at(1), size) << "counted once at most, not twice";
  // Still so once every refresh that the rename brought is past.
  for (int tick = 0; tick < 7; ++tick) sample_one_second_on(sampler, own);
  const KernelMatch later = sample_until_kernel_figures(sampler, own, {sharers.pid(), sharers.child()});
  EXPECT_EQ(later.ticks, 1) << later.gaps;
}
