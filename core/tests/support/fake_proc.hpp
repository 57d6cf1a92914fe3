#pragma once
// A fake /proc for the process sampler's tests: one process's files per helper, the sampler
// with a boot clock and a monotonic clock the tests move on by hand.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fixture_tree.hpp"
#include "process/process_sampler.hpp"

namespace mardelion::testing {

// The boot clock of every fake tree, which the tests move on by hand.
inline uint64_t fake_boot_ns = 0;
inline uint64_t fake_boottime() { return fake_boot_ns; }

struct StatFields {
  std::string comm = "x64prog";
  char state = 'S';
  uint32_t ppid = 1;
  uint64_t flags = 0;
  uint64_t utime = 0, stime = 0;
  uint64_t minflt = 0, majflt = 0;
  uint32_t threads = 1;
  uint64_t start = 500;  // ticks since boot
  uint64_t start_code = 0x400000, end_code = 0x401000;
  uint64_t resident = 300;  // pages, as in statm
};

inline std::string stat_line(uint32_t pid, const StatFields& f) {
  return fmt::format("{} ({}) {} {} {} {} 0 -1 {} {} 0 {} 0 {} {} 0 0 20 0 {} 0 {} 1000 {} 999 {} {} 0 0 0\n", pid,
                     f.comm, f.state, f.ppid, pid, pid, f.flags, f.minflt, f.majflt, f.utime, f.stime, f.threads, f.start,
                     f.resident, f.start_code, f.end_code);
}

// A fake /proc with one helper per file; 100 ticks per second, boot clock at 10 s.
class FakeProc {
 public:
  FakeProc() {
    roots.proc = tree.path("proc");
    roots.sys = tree.path("sys");
    set_idle(1000, 0);
    sampler.ticks_per_second = 100;
    sampler.page_size = 4096;
    sampler.boottime_ns = fake_boottime;
    sampler.monotonic_ns = [this] { return clock_ns; };
    fake_boot_ns = 10'000'000'000ull;
    // Position-independent programs (ELF type 3), and one linked at a fixed address (type 2);
    // the system places programs at random.
    tree.write("bin/x64prog", elf_header('\x03', '\x3e'));
    tree.write("bin/armprog", elf_header('\x03', '\xb7'));
    tree.write("bin/fixedprog", elf_header('\x02', '\x3e'));
    tree.write("proc/sys/kernel/randomize_va_space", "2\n");
  }

  static std::string elf_header(char type, char machine) {
    return std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0') + type + '\0' + machine + '\0';
  }

  void set_idle(uint64_t idle, uint64_t iowait) {
    tree.write("proc/stat", fmt::format("cpu  10 0 10 {} {} 0 0 0 0 0\ncpu0 5 0 5 0 0 0 0 0 0 0\n"
                                        "cpu1 5 0 5 0 0 0 0 0 0 0\nintr 0\n",
                                        idle, iowait));
  }

  void add(uint32_t pid, const StatFields& f, const std::string& exe = "bin/x64prog") {
    stat(pid, f);
    tree.write(fmt::format("proc/{}/statm", pid), "1000 300 100 10 0 250 0\n");
    io(pid, 0);
    tree.write(fmt::format("proc/{}/status", pid), "Name:\tdemo\nUid:\t0\t1000\t1000\t1000\nVmSwap:\t8 kB\n");
    tree.write(fmt::format("proc/{}/cmdline", pid), std::string("prog\0--flag\0", 12));
    tree.write(fmt::format("proc/{}/personality", pid), "00000000\n");
    tree.remove(fmt::format("proc/{}/exe", pid));
    if (!exe.empty()) tree.symlink(fmt::format("proc/{}/exe", pid), tree.path(exe).string());
    tree.mkdir(fmt::format("proc/{}/fd", pid));
    thread(pid, pid, f.state, f.utime + f.stime);
  }
  void stat(uint32_t pid, const StatFields& f) { tree.write(fmt::format("proc/{}/stat", pid), stat_line(pid, f)); }
  void io(uint32_t pid, uint64_t rchar, uint64_t wchar = 0) {
    tree.write(fmt::format("proc/{}/io", pid), fmt::format("rchar: {}\nwchar: {}\nsyscr: 1\n", rchar, wchar));
  }
  void thread(uint32_t pid, uint32_t tid, char state, uint64_t ticks) {
    StatFields f;
    f.state = state;
    f.utime = ticks;
    tree.write(fmt::format("proc/{}/task/{}/stat", pid, tid), stat_line(tid, f));
  }
  void fd(uint32_t pid, int n, const std::string& target) {
    tree.symlink(fmt::format("proc/{}/fd/{}", pid, n), target);
  }

  // `dt` seconds after the previous sample: the readings are that far apart.
  std::vector<ProcessInfo> sample(double dt = 1.0, unsigned processors = 2) {
    clock_ns += uint64_t(dt * 1e9);
    return sample_processes(sampler, roots, dt, processors);
  }

  uint64_t clock_ns = 1'000'000'000;  // the monotonic clock of each reading
  FixtureTree tree;
  platform::SystemRoots roots;
  ProcessSampler sampler;
};

inline const ProcessInfo* find(const std::vector<ProcessInfo>& list, uint32_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

// Runs `f` on a thread of its own that has given up root's right to pass over file modes (the
// credentials are the thread's own), so a file of mode 000 is refused to it as another user's
// io and fd are refused to an ordinary user. Unprivileged, the mode alone refuses it.
template <class F>
void without_file_rights(F&& f) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      ::syscall(SYS_capset, &header, data);
    }
    f();
  }).join();
}

}  // namespace mardelion::testing
