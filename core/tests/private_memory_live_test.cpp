// The private working set on this machine's real /proc, against the kernel's own figures: pages
// shared copy-on-write with a forked child or parent, and a file's pages, are nobody's own; an
// idle process's figure follows what its relatives do with the pages it shares.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "process/process_sampler.hpp"

using namespace mardelion;

namespace {

const ProcessInfo* find(const std::vector<ProcessInfo>& list, uint32_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

// The boot clock as the sampler reads it, moved on by `boot_shift_ns`: refresh turns come
// without waiting for them.
uint64_t boot_shift_ns = 0;

uint64_t shifted_boottime() { return platform::boottime_ns() + boot_shift_ns; }

// Samples once the refreshes of every process's private pages fell due: they are spread over
// the ticks of one refresh interval, a share of the processes each.
std::vector<ProcessInfo> sample_after_refresh_turn(ProcessSampler& sampler) {
  boot_shift_ns += sampler.sharing.private_refresh_ns;
  std::vector<ProcessInfo> list;
  for (uint64_t turn = 0; turn * 1'000'000'000 <= sampler.sharing.private_refresh_ns; ++turn)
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

// Two processes map one file: the pages a child reads after a first sample are shared, never
// its own, neither in the tick it reads them nor once it sleeps and its reading is refreshed.
TEST(PrivateMemoryLive, FilePagesSharedWithAnotherProcessNeverCountAsPrivate) {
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

// An idle child of ours holds 64 MB it wrote and forks a child that, once told, writes every
// page in place: each write gives the writer a copy, and the pages become the idle parent's own
// again, though nobody's resident size moves and no fork, exec or end follows. Its figure
// reaches the kernel's within 10 s.
TEST(PrivateMemoryLive, IdleParentGetsBackThePagesItsChildWrote) {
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
