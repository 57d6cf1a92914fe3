// The process sampler on fake /proc trees: rates against the previous sample, reused PIDs,
// the busiest thread, suspended processes, texts read again after an exec, the idle process.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <thread>

#include "fixture_tree.hpp"
#include "actions/process_actions.hpp"
#include "process/process_sampler.hpp"
#include "process/zombie.hpp"

using namespace mardelion;
using mardelion::testing::FixtureTree;

namespace {

uint64_t fake_boot_ns = 0;
uint64_t fake_boottime() { return fake_boot_ns; }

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

std::string stat_line(uint32_t pid, const StatFields& f) {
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
    tree.write("bin/x64prog", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(11, '\0') + std::string("\x3e\x00", 2));
    tree.write("bin/armprog", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(11, '\0') + std::string("\xb7\x00", 2));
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

std::vector<uint32_t> owners_of(const ProcessSampler& sampler, uint64_t inode) {
  const auto owners = sampler.socket_owners.owners(inode);
  return {owners.begin(), owners.end()};
}

const ProcessInfo* find(const std::vector<ProcessInfo>& list, uint32_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

}  // namespace

TEST(ProcessSampler, FirstSampleGivesFiguresAndTextsButNoRates) {
  FakeProc proc;
  StatFields f;
  f.ppid = 7;
  f.utime = 300;
  f.stime = 200;
  f.threads = 3;
  f.start = 400;  // 4 s after boot, the clock says 10 s
  proc.add(100, f);
  proc.fd(100, 0, "/dev/null");
  proc.fd(100, 1, "socket:[555]");
  proc.io(100, 5000, 7000);

  const auto list = proc.sample();
  const ProcessInfo* p = find(list, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "x64prog");
  EXPECT_EQ(p->path, proc.tree.path("bin/x64prog").string());
  EXPECT_EQ(p->command_line, "prog --flag");
  EXPECT_EQ(p->user, "root");  // the real UID (0), not the effective one
  EXPECT_EQ(p->arch, "x64");
  EXPECT_EQ(p->parent_pid, 7u);
  EXPECT_EQ(p->threads, 3u);
  EXPECT_EQ(p->handles, 2u);
  EXPECT_EQ(p->private_working_set, (300u - 100u) * 4096u);
  EXPECT_EQ(p->private_bytes, (300u - 100u) * 4096u + 8192u) << "and its swapped pages";
  EXPECT_EQ(p->cpu_time_ms, 5000u);
  EXPECT_EQ(p->age_secs, 6u);
  EXPECT_EQ(p->cpu, 0.0f);
  EXPECT_EQ(p->io_rate, 0.0);
  EXPECT_FALSE(p->hot_thread);
  EXPECT_TRUE(p->description.empty() && p->company.empty());
  EXPECT_FALSE(p->has_window || p->not_responding);
  EXPECT_EQ(owners_of(proc.sampler, 555), std::vector<uint32_t>{100});
}

TEST(ProcessSampler, RatesAgainstThePreviousSampleAndCountersThatWentBack) {
  FakeProc proc;
  StatFields f;
  proc.add(100, f);
  proc.io(100, 1000, 1000);
  proc.sample();

  f.utime = 50;  // 0.5 s of one processor over 1 s on 2 processors: 25 %
  proc.stat(100, f);
  proc.thread(100, 100, 'S', 50);
  proc.io(100, 2000, 1500);
  auto list = proc.sample(1.0, 2);
  EXPECT_FLOAT_EQ(find(list, 100)->cpu, 25.0f);
  EXPECT_DOUBLE_EQ(find(list, 100)->io_rate.value(), 1500.0);

  f.utime = 40;  // went back
  proc.stat(100, f);
  proc.io(100, 10, 10);
  list = proc.sample(1.0, 2);
  EXPECT_EQ(find(list, 100)->cpu, 0.0f);
  EXPECT_EQ(find(list, 100)->io_rate, 0.0);
}

TEST(ProcessSampler, ReusedPidIsANewProcess) {
  FakeProc proc;
  StatFields f;
  f.utime = 10;
  proc.add(100, f);
  proc.thread(100, 101, 'S', 0);
  proc.sample();

  StatFields g;  // another process, same PID, later start, busy since
  g.comm = "armprog";
  g.start = 900;
  g.utime = 90;
  proc.add(100, g, "bin/armprog");
  proc.thread(100, 101, 'S', 80);
  proc.io(100, 1 << 20);
  const auto list = proc.sample();
  const ProcessInfo* p = find(list, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->cpu, 0.0f);
  EXPECT_EQ(p->io_rate, 0.0);
  EXPECT_FALSE(p->hot_thread);
  EXPECT_EQ(p->name, "armprog");
  EXPECT_EQ(p->arch, "ARM64");
}

TEST(ProcessSampler, TextsAreReadAgainAfterExec) {
  FakeProc proc;
  StatFields f;
  proc.add(100, f, "bin/x64prog");
  EXPECT_EQ(find(proc.sample(), 100)->name, "x64prog");

  // Seen between fork and exec: same PID and start time, new image.
  proc.tree.remove("proc/100/exe");
  proc.tree.symlink("proc/100/exe", proc.tree.path("bin/armprog").string());
  proc.tree.write("proc/100/cmdline", std::string("armprog\0-v\0a b\0", 15));
  EXPECT_EQ(find(proc.sample(), 100)->name, "x64prog") << "nothing moved: the texts are not read again";

  f.comm = "armprog";
  proc.stat(100, f);
  const auto after_exec = proc.sample();
  const ProcessInfo* p = find(after_exec, 100);
  EXPECT_EQ(p->name, "armprog");
  EXPECT_EQ(p->command_line, "armprog -v 'a b'") << "arguments quoted as the shell reads them";
  EXPECT_EQ(p->arch, "ARM64");

  // An exec of a program with the same short name moves the text segment instead.
  proc.tree.remove("proc/100/exe");
  proc.tree.symlink("proc/100/exe", proc.tree.path("bin/x64prog").string());
  f.start_code = 0x500000;
  f.end_code = 0x508000;
  proc.stat(100, f);
  EXPECT_EQ(find(proc.sample(), 100)->path, proc.tree.path("bin/x64prog").string());
}

TEST(ProcessSampler, BusiestThreadNeedsMoreThanHalfAPercent) {
  FakeProc proc;
  StatFields f;
  f.threads = 3;
  proc.add(100, f);
  proc.thread(100, 101, 'S', 0);
  proc.sample();

  // dt 2 s = 200 ticks: one tick is exactly 0.5 % of a processor.
  f.utime = 1;
  proc.stat(100, f);
  proc.thread(100, 101, 'S', 1);
  auto list = proc.sample(2.0, 2);
  EXPECT_FALSE(find(list, 100)->hot_thread) << "exactly 0.5 % does not qualify";

  f.utime = 4;
  proc.stat(100, f);
  proc.thread(100, 101, 'S', 3);  // +2 ticks: 1 %
  proc.thread(100, 102, 'S', 50);  // new since the last sample: passed over
  list = proc.sample(2.0, 2);
  ASSERT_TRUE(find(list, 100)->hot_thread);
  EXPECT_EQ(find(list, 100)->hot_thread->tid, 101u);
  EXPECT_FLOAT_EQ(find(list, 100)->hot_thread->percent, 1.0f);
}

TEST(BusiestThread, PicksTheFirstLargestShareOfKnownThreads) {
  const std::vector<ThreadTime> before = {{1, 0}, {2, 0}, {3, 0}};
  struct Case {
    const char* what;
    std::vector<ThreadTime> now;
    std::optional<uint32_t> tid;
    float percent;
  } cases[] = {
      {"all idle", {{1, 0}, {2, 0}}, std::nullopt, 0},
      {"just above the threshold", {{1, 0}, {2, 51'000}}, 2u, 0.51f},
      {"equal shares: the first listed wins", {{3, 300'000}, {1, 300'000}}, 3u, 3.0f},
      {"largest wins", {{1, 100'000}, {2, 900'000}, {3, 200'000}}, 2u, 9.0f},
      {"clamped to a whole processor", {{1, 50'000'000}}, 1u, 100.0f},
      {"a thread unknown before is passed over", {{9, 9'000'000}, {1, 60'000}}, 1u, 0.6f},
      {"a time that went back counts 0", {{1, -5}}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto hot = busiest_thread(before, c.now, 1e7);  // 1 s
    ASSERT_EQ(hot.has_value(), c.tid.has_value()) << c.what;
    if (hot) {
      EXPECT_EQ(hot->tid, *c.tid) << c.what;
      EXPECT_NEAR(hot->percent, c.percent, 1e-4) << c.what;
    }
  }
}

TEST(ProcessSampler, SuspendedWhenEveryThreadIsStopped) {
  struct Case {
    const char* what;
    char main;
    std::vector<char> others;
    bool suspended;
  } cases[] = {
      {"all stopped", 'T', {'T', 'T'}, true},
      {"one still running", 'T', {'T', 'R'}, false},
      {"main thread sleeping", 'S', {'T'}, false},
      {"a tracing stop is not a suspension", 't', {}, false},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields f;
    f.state = c.main;
    proc.add(100, f);
    for (size_t i = 0; i < c.others.size(); ++i) proc.thread(100, 200 + uint32_t(i), c.others[i], 0);
    proc.sample();
    EXPECT_EQ(find(proc.sample(), 100)->suspended, c.suspended) << c.what;
  }
}

TEST(ProcessSampler, IdleProcessFromTheIdleTimeOfTheMachine) {
  FakeProc proc;
  auto list = proc.sample();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].pid, 0u);
  EXPECT_EQ(list[0].name, "Processus inactif");
  EXPECT_EQ(list[0].description, "Temps d'inactivité");
  EXPECT_EQ(list[0].user, "Système");
  EXPECT_EQ(list[0].threads, 2u);
  EXPECT_EQ(list[0].cpu, 0.0f);

  proc.set_idle(1060, 40);  // 100 ticks idle over 1 s on 2 processors: 50 %
  list = proc.sample(1.0, 2);
  EXPECT_FLOAT_EQ(list[0].cpu, 50.0f);
  EXPECT_EQ(list[0].io_rate, 0.0);
  EXPECT_FALSE(list[0].hot_thread);
}

TEST(ProcessSampler, OddProcessesKeepTheirFigures) {
  FakeProc proc;
  StatFields k;
  k.comm = "kworker/0:1";
  k.flags = 0x00200000;
  proc.add(2, k, "");
  proc.tree.write("proc/2/cmdline", "");
  StatFields z;
  z.comm = "zombie";
  proc.add(3, z, "");  // exe unreadable: the name stays the comm
  proc.tree.write("proc/3/cmdline", std::string(70001, 'a'));
  proc.tree.remove("proc/3/fd");
  StatFields b;
  b.comm = "bad\xff";
  proc.add(4, b, "");
  proc.tree.write("proc/4/cmdline", std::string("caf\xe9\0x\0", 7));
  proc.tree.mkdir("proc/5");  // listed, then gone before its files were read
  StatFields multi;
  multi.comm = "sleep";  // a multi-call binary runs under the name it was called by
  proc.add(6, multi, "bin/x64prog");
  StatFields longer;
  longer.comm = "averyveryverylo";  // the kernel keeps 15 bytes of the name
  proc.tree.write("bin/averyveryverylongname", "#!/bin/sh\n");
  proc.add(7, longer, "bin/averyveryverylongname");

  const auto list = proc.sample();
  EXPECT_EQ(find(list, 5), nullptr);
  const ProcessInfo* kernel = find(list, 2);
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel->name, "kworker/0:1");
  EXPECT_TRUE(kernel->path.empty() && kernel->command_line.empty() && kernel->arch.empty());
  const ProcessInfo* zombie = find(list, 3);
  ASSERT_NE(zombie, nullptr);
  EXPECT_EQ(zombie->name, "zombie");
  EXPECT_TRUE(zombie->command_line.empty()) << "too long a command line is left out";
  EXPECT_EQ(zombie->handles, 0u) << "an unreadable fd folder counts no handles";
  EXPECT_EQ(find(list, 6)->name, "sleep");
  EXPECT_EQ(find(list, 6)->path, proc.tree.path("bin/x64prog").string());
  EXPECT_EQ(find(list, 7)->name, "averyveryverylongname");
  EXPECT_EQ(find(list, 7)->arch, "") << "not an ELF image";
  const ProcessInfo* bad = find(list, 4);
  EXPECT_EQ(bad->name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(bad->command_line, R"~("$(printf 'caf\351')" x)~") << "a byte that is not UTF-8, written back by printf";
}

TEST(ProcessSampler, VanishedProcessesReleaseTheirSockets) {
  FakeProc proc;
  proc.add(100, StatFields{});
  proc.fd(100, 3, "socket:[777]");
  proc.sample();
  EXPECT_EQ(owners_of(proc.sampler, 777), std::vector<uint32_t>{100});
  proc.tree.remove("proc/100");
  const auto list = proc.sample();
  EXPECT_EQ(find(list, 100), nullptr);
  EXPECT_TRUE(owners_of(proc.sampler, 777).empty());
  EXPECT_TRUE(proc.sampler.previous.count(0) && !proc.sampler.previous.count(100));
}

TEST(ProcessSampler, MissingProcFolderGivesAnEmptyListAndKeepsThePreviousSample) {
  FakeProc proc;
  proc.add(100, StatFields{});
  proc.sample();
  platform::SystemRoots gone = proc.roots;
  gone.proc = proc.tree.path("nowhere");
  EXPECT_TRUE(sample_processes(proc.sampler, gone, 1.0, 2).empty());
  EXPECT_TRUE(proc.sampler.previous.count(100));
}

TEST(ProcessSampler, HandleCountFollowsTheOpenFiles) {
  FakeProc proc;  // a fixture folder is no procfs: the fd folders are listed to be counted
  StatFields f;
  proc.add(100, f);
  proc.fd(100, 0, "/dev/null");
  EXPECT_EQ(find(proc.sample(), 100)->handles, 1u);

  proc.fd(100, 1, "/dev/null");
  f.utime = 5;  // it ran: counted again at once
  proc.stat(100, f);
  EXPECT_EQ(find(proc.sample(), 100)->handles, 2u);

  // Idle since: its count is taken again within a few samples.
  proc.fd(100, 2, "socket:[42]");
  int samples = 0;
  uint32_t handles = 0;
  while (handles != 3 && samples < 10) {
    const auto list = proc.sample();
    handles = find(list, 100)->handles.value();
    ++samples;
  }
  EXPECT_EQ(handles, 3u);
  EXPECT_LE(samples, 5) << "within the idle round";
  EXPECT_EQ(owners_of(proc.sampler, 42), std::vector<uint32_t>{100});
}

// A listing reads the links of new descriptor numbers only. A socket opened under the number
// of one just closed may be missed there; the full search the socket table asks for when it
// meets a socket without owner finds it.
TEST(ProcessSampler, SocketUnderAReusedDescriptorNumberIsFoundByTheFullSearch) {
  FakeProc proc;
  StatFields f;
  proc.add(100, f);
  proc.fd(100, 3, "socket:[77]");
  proc.sample();
  EXPECT_EQ(owners_of(proc.sampler, 77), std::vector<uint32_t>{100});

  proc.tree.remove("proc/100/fd/3");
  proc.fd(100, 3, "socket:[79]");
  proc.fd(100, 4, "socket:[80]");
  f.utime = 5;
  proc.stat(100, f);
  proc.sample();
  EXPECT_EQ(owners_of(proc.sampler, 80), std::vector<uint32_t>{100}) << "a new number";

  rescan_socket_owners(proc.sampler, proc.roots);
  EXPECT_EQ(owners_of(proc.sampler, 79), std::vector<uint32_t>{100});
  EXPECT_EQ(owners_of(proc.sampler, 80), std::vector<uint32_t>{100});
  EXPECT_TRUE(owners_of(proc.sampler, 77).empty());
}

TEST(ProcessSampler, KernelThreadsAreThreadsOfTheirDaemon) {
  FakeProc proc;
  StatFields daemon;
  daemon.comm = "kthreadd";
  daemon.ppid = 0;
  daemon.flags = 0x00208040;  // PF_KTHREAD among others
  daemon.utime = 2;
  proc.add(2, daemon, "");
  StatFields worker = daemon;
  worker.ppid = 2;
  worker.utime = 100;
  for (uint32_t pid : {3u, 40u}) {
    worker.comm = fmt::format("kworker/{}", pid);
    proc.add(pid, worker, "");
  }
  StatFields init;
  init.ppid = 0;  // the first process of a namespace: parentless, but no kernel thread
  proc.add(1, init);
  proc.add(100, StatFields{});

  auto list = proc.sample();
  std::vector<uint32_t> pids;
  for (const auto& p : list) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<uint32_t>{0, 1, 2, 100}));
  const ProcessInfo* k = find(list, 2);
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->kernel && is_system_process(*k));
  EXPECT_FALSE(find(list, 1)->kernel);
  EXPECT_EQ(k->name, "kthreadd");
  EXPECT_EQ(k->user, "Système");
  EXPECT_EQ(k->threads, 3u);
  EXPECT_EQ(k->cpu_time_ms, 2020u);  // 202 ticks of 10 ms
  EXPECT_EQ(k->cpu, 0.0f);

  // Over 1 s on 2 processors: worker 3 used 60 ticks, worker 40 20 ticks, the daemon 0; a new
  // worker counts as a thread but its past time is no share of this tick.
  worker.utime = 160;
  worker.comm = "kworker/3";
  proc.stat(3, worker);
  worker.utime = 120;
  worker.comm = "kworker/40";
  proc.stat(40, worker);
  worker.utime = 500;
  worker.comm = "kworker/new";
  proc.add(50, worker, "");
  list = proc.sample(1.0, 2);
  k = find(list, 2);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(find(list, 50), nullptr);
  EXPECT_EQ(k->threads, 4u);
  EXPECT_FLOAT_EQ(k->cpu, 40.0f);  // 80 ticks of 200
  ASSERT_TRUE(k->hot_thread);
  EXPECT_EQ(k->hot_thread->tid, 3u);
  EXPECT_FLOAT_EQ(k->hot_thread->percent, 60.0f);

  // A machine (a container) that shows no kernel threads has no such process.
  FakeProc container;
  container.add(1, init);
  for (const auto& p : container.sample()) EXPECT_FALSE(p.kernel);
}

TEST(ProcessSampler, ImageInAMemoryFileTakesTheNameItWasStartedUnder) {
  struct Case {
    const char* comm;
    std::string cmdline;
    const char* name;
  } cases[] = {
      {"memfd:payload", std::string("/opt/mysleep\0" "3\0", 15), "mysleep"},
      {"3", std::string("mysleep\0", 8), "mysleep"},  // older kernels: the descriptor's number
      {"memfd:payload", "", "memfd:payload"},         // nothing better known
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields f;
    f.comm = c.comm;
    proc.add(100, f, "");
    proc.tree.symlink("proc/100/exe", "/memfd:payload (deleted)");
    proc.tree.write("proc/100/cmdline", c.cmdline);
    const auto list = proc.sample();
    const ProcessInfo* p = find(list, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, c.name) << c.comm;
    EXPECT_EQ(p->path, "/memfd:payload (deleted)");
  }
}

TEST(ProcessSampler, PrivateMemoryFromTheRollupKeptFreshAtABoundedCost) {
  FakeProc proc;
  auto rollup = [&](uint64_t clean_kb, uint64_t dirty_kb, uint64_t swap_pss_kb) {
    proc.tree.write("proc/100/smaps_rollup",
                    fmt::format("00400000-7fff0000 ---p 00000000 00:00 0 [rollup]\nRss: 9999 kB\nPss: 999 kB\n"
                                "Shared_Dirty: 4000 kB\nPrivate_Clean: {} kB\nPrivate_Dirty: {} kB\n"
                                "Swap: 900 kB\nSwapPss: {} kB\n",
                                clean_kb, dirty_kb, swap_pss_kb));
  };
  StatFields f;
  auto statm = [&](uint64_t resident_pages) {  // changed by the process itself: it ran
    proc.tree.write("proc/100/statm", fmt::format("100000 {} 100 10 0 50000 0\n", resident_pages));
    ++f.minflt;
    f.resident = resident_pages;
    proc.stat(100, f);
  };
  proc.add(100, StatFields{});
  proc.add(200, StatFields{});  // no readable rollup (another user's process): statm's estimate
  statm(3000);                  // 12000 kB resident, most of it shared with a forked parent
  rollup(100, 300, 50);
  auto list = proc.sample();
  EXPECT_EQ(find(list, 100)->private_working_set, 400u * 1024);
  EXPECT_EQ(find(list, 100)->private_bytes, 450u * 1024);
  EXPECT_EQ(find(list, 200)->private_working_set, (300u - 100u) * 4096u);
  EXPECT_EQ(find(list, 200)->private_bytes, (300u - 100u) * 4096u + 8192u);

  // It grew by 100 pages a moment later: the rollup is not read again yet, the growth counts.
  fake_boot_ns += 1'000'000'000;
  statm(3100);
  rollup(100, 5000, 0);
  list = proc.sample();
  EXPECT_EQ(find(list, 100)->private_working_set, 400u * 1024 + 100u * 4096);
  EXPECT_EQ(find(list, 100)->private_bytes, 450u * 1024 + 100u * 4096);

  // Past the refresh interval, a moved resident size reads the rollup again ...
  fake_boot_ns += 5'000'000'000;
  statm(3101);
  list = proc.sample();
  EXPECT_EQ(find(list, 100)->private_working_set, 5100u * 1024);
  EXPECT_EQ(find(list, 100)->private_bytes, 5100u * 1024);
  // What it freed since that reading comes off, never below nothing.
  fake_boot_ns += 1'000'000'000;
  rollup(100, 1, 1);
  statm(1);
  EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 0u);
  // A resident size back where it was read is not read again, however long it stays so.
  fake_boot_ns += 60'000'000'000;
  statm(3101);
  EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 5100u * 1024);
}

TEST(ProcessSampler, WindowOwnersAndDrmFilesFromTheWalk) {
  FakeProc proc;
  proc.add(100, StatFields{});
  proc.add(200, StatFields{});
  proc.fd(100, 0, "/dev/null");
  proc.fd(100, 5, "/dev/dri/renderD128");
  proc.fd(100, 6, "/dev/dri/card0");
  proc.fd(200, 3, "/tmp/dev/dri/renderD128");  // not a device node
  auto list = proc.sample();
  EXPECT_FALSE(find(list, 100)->has_window);
  EXPECT_FALSE(proc.sampler.windows_listed);
  EXPECT_EQ(proc.sampler.drm_files,
            (std::vector<platform::DrmFile>{{100, 5, "renderD128"}, {100, 6, "card0"}}));

  proc.sampler.window_owners = [] { return std::optional<std::vector<uint32_t>>({200, 999}); };
  list = proc.sample();
  EXPECT_TRUE(proc.sampler.windows_listed);
  EXPECT_FALSE(find(list, 100)->has_window);
  EXPECT_TRUE(find(list, 200)->has_window);
  EXPECT_EQ(proc.sampler.drm_files.size(), 2u) << "kept between fd listings";

  proc.sampler.window_owners = [] { return std::optional<std::vector<uint32_t>>(); };  // display gone
  list = proc.sample();
  EXPECT_FALSE(proc.sampler.windows_listed);
  EXPECT_FALSE(find(list, 200)->has_window);

  proc.tree.remove("proc/100");
  proc.sample();
  EXPECT_TRUE(proc.sampler.drm_files.empty());
}

TEST(ProcessSampler, RollupRefreshesDueTogetherAreSpreadOverTicks) {
  FakeProc proc;
  auto write = [&](uint32_t pid, uint64_t resident_pages, uint64_t private_kb) {
    StatFields f;  // it wrote its memory: it ran
    f.minflt = resident_pages;
    f.resident = resident_pages;
    proc.stat(pid, f);
    proc.tree.write(fmt::format("proc/{}/statm", pid), fmt::format("9000 {} 10 10 0 500 0\n", resident_pages));
    proc.tree.write(fmt::format("proc/{}/smaps_rollup", pid),
                    fmt::format("Private_Clean: 0 kB\nPrivate_Dirty: {} kB\nSwapPss: 0 kB\n", private_kb));
  };
  for (uint32_t pid = 100; pid < 120; ++pid) {
    proc.add(pid, StatFields{});
    write(pid, 1000, 40);
  }
  proc.sample();  // first sight: every process is read
  for (uint32_t pid = 100; pid < 120; ++pid) write(pid, 1001, 3000);
  auto refreshed = [&] {
    int n = 0;
    for (const auto& p : proc.sample(1.0)) n += p.pid >= 100 && p.private_working_set == 3000u * 1024;
    return n;
  };
  fake_boot_ns += 6'000'000'000;
  EXPECT_EQ(refreshed(), 12) << "20 processes at 1 s of a 5 s interval, and 8 more";
  fake_boot_ns += 1'000'000'000;
  EXPECT_EQ(refreshed(), 20);
}

// A process that did not run keeps the figures of its last reading: what the kernel reclaims
// shows at once (its resident size in stat moved), what it did unseen within the idle round.
TEST(ProcessSampler, SleepingProcessShowsWhatTheKernelReclaimedAtOnceAndItsShortRunsWithinTheRound) {
  FakeProc proc;
  proc.add(100, StatFields{});  // statm: 300 resident, 100 shared pages
  proc.io(100, 1000);
  proc.sample();
  proc.sample();  // read once more, the tick after it was first seen
  proc.sample(1.0);

  // Asleep: the kernel takes 100 of its pages.
  StatFields reclaimed;
  reclaimed.resident = 200;
  proc.stat(100, reclaimed);
  proc.tree.write("proc/100/statm", "1000 200 100 10 0 250 0\n");
  auto list = proc.sample(1.0);
  EXPECT_EQ(find(list, 100)->private_working_set, 100u * 4096);
  EXPECT_EQ(find(list, 100)->io_rate, 0.0);

  // Still asleep, it moved 4000 bytes in runs too short to count (its processor time and page
  // faults stayed put).
  proc.io(100, 5000);
  std::vector<double> rates;
  int ticks = 0;
  while (ticks < 8) {
    list = proc.sample(1.0);
    ++ticks;
    rates.push_back(find(list, 100)->io_rate.value());
    if (rates.back() != 0.0) break;
  }
  EXPECT_LE(ticks, 4) << "within the idle round of 4 s";
  // The bytes spread over the time since its own last reading: no spike, and the rate stays
  // until the next reading instead of dropping to 0 in between.
  EXPECT_DOUBLE_EQ(rates.back(), 4000.0 / double(ticks));
  const double carried = rates.back();
  const auto after = proc.sample(1.0);
  EXPECT_DOUBLE_EQ(find(after, 100)->io_rate.value(), carried);
  EXPECT_EQ(find(after, 100)->private_working_set, 100u * 4096);
}

TEST(ProcessSampler, ProcessThatWakesShowsItsNewFiguresInTheSameTick) {
  struct Case {
    const char* what;
    uint64_t utime, minflt, majflt;
  } cases[] = {
      {"processor time moved", 3, 0, 0},
      {"minor page faults moved", 0, 7, 0},
      {"major page faults moved", 0, 0, 1},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    proc.add(100, StatFields{});
    proc.fd(100, 0, "/dev/null");
    proc.io(100, 1000);
    proc.sample();
    proc.sample();
    proc.sample(1.0);  // two idle ticks: nothing read
    proc.sample(1.0);

    StatFields f;
    f.utime = c.utime;
    f.minflt = c.minflt;
    f.majflt = c.majflt;
    proc.stat(100, f);
    proc.thread(100, 100, 'S', c.utime);
    proc.tree.write("proc/100/statm", "1000 600 100 10 0 400 0\n");
    proc.io(100, 7000);
    proc.fd(100, 1, "socket:[77]");
    auto list = proc.sample(1.0);
    const ProcessInfo* p = find(list, 100);
    EXPECT_EQ(p->private_working_set, 500u * 4096) << c.what;
    EXPECT_EQ(p->private_bytes, 500u * 4096 + 8192) << c.what;
    EXPECT_EQ(p->handles, 2u) << c.what;
    EXPECT_EQ(owners_of(proc.sampler, 77), std::vector<uint32_t>{100}) << c.what;
    // 6000 bytes since its own last reading, three ticks ago.
    EXPECT_DOUBLE_EQ(p->io_rate.value(), 2000.0) << c.what;

    // Asleep again: the tick after is still read, and shows that it moved nothing more.
    list = proc.sample(1.0);
    EXPECT_EQ(find(list, 100)->io_rate, 0.0) << c.what;
    EXPECT_EQ(find(list, 100)->private_working_set, 500u * 4096) << c.what;
  }
}

TEST(ProcessSampler, IdleRoundIsSpreadOverTheTicks) {
  FakeProc proc;
  constexpr uint32_t count = 80;
  for (uint32_t pid = 100; pid < 100 + count; ++pid) proc.add(pid, StatFields{});
  proc.sample();
  proc.sample();
  // Every process is due at the same time; what each tick reads shows as a transfer rate.
  for (uint32_t pid = 100; pid < 100 + count; ++pid) proc.io(pid, 4000);
  std::vector<bool> read(count, false);
  size_t most = 0, total = 0;
  for (int tick = 0; tick < 10 && total < count; ++tick) {
    size_t now = 0;
    for (const auto& p : proc.sample(1.0)) {
      if (p.pid < 100 || p.io_rate == 0.0 || read[p.pid - 100]) continue;
      read[p.pid - 100] = true;
      ++now;
    }
    most = std::max(most, now);
    total += now;
  }
  EXPECT_EQ(total, count);
  // 80 processes (and the fixture's idle one) over a 4 s round at 1 s: about 20 a tick, and 8 more.
  EXPECT_LE(most, 81u / 4 + 8);
}

// Two processes map one 200 MB file: the pages one of them reads are shared, and it owns none
// of them. Between two readings of smaps_rollup only statm's resident pages outside files and
// shared memory move its figure; once it goes idle its reading is refreshed all the same.
TEST(ProcessSampler, SharedFilePagesNeverCountAsPrivateAndAnIdleProcessIsReadAgain) {
  FakeProc proc;
  StatFields f;
  auto memory = [&](uint64_t resident, uint64_t shared) {
    proc.tree.write("proc/100/statm", fmt::format("900000 {} {} 10 0 500 0\n", resident, shared));
    f.resident = resident - 40;  // stat's quicker count lags statm's
    proc.stat(100, f);
  };
  proc.add(100, f);
  memory(3000, 2500);
  proc.tree.write("proc/100/smaps_rollup", "Private_Clean: 12 kB\nPrivate_Dirty: 100 kB\nSwapPss: 0 kB\n");
  EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 112u * 1024);

  // It reads the file (51,200 pages, all shared) and copies 100 pages of the heap it still
  // shares with its parent (not its own either, as the rollup says): only these 100 count.
  ++f.minflt;
  memory(3000 + 51'200 + 100, 2500 + 51'200);
  fake_boot_ns += 1'000'000'000;
  EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 112u * 1024 + 100u * 4096);

  // Then it sleeps: nothing of it moves, yet its rollup is read again when its turn comes.
  const uint64_t refreshed = proc.sampler.private_refresh_ns;
  uint64_t waited = 0;
  uint64_t shown = 0;
  while (shown != 112u * 1024 && waited < 3 * refreshed) {
    fake_boot_ns += 1'000'000'000;
    waited += 1'000'000'000;
    shown = find(proc.sample(), 100)->private_working_set.value();
  }
  EXPECT_EQ(shown, 112u * 1024);
  EXPECT_LE(waited, refreshed);

  // Read again, it is not read any more while it sleeps on.
  proc.tree.write("proc/100/smaps_rollup", "Private_Clean: 0 kB\nPrivate_Dirty: 900 kB\nSwapPss: 0 kB\n");
  for (int tick = 0; tick < 12; ++tick) {
    fake_boot_ns += 1'000'000'000;
    EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 112u * 1024);
  }
}

// Each process's time is divided by the time between its own two readings: a walk that stalls
// before reaching a process reads it late, and that process's time covers more than the tick.
TEST(ProcessSampler, ProcessorShareOverTheTimeBetweenTheProcesssOwnReadings) {
  FakeProc proc;
  StatFields f;
  proc.add(100, f);
  proc.add(200, f);
  // The clock at each reading, in walk order: the idle process, 100, 200.
  std::vector<uint64_t> reads = {1'000'000'000, 1'000'000'000, 1'100'000'000,   // priming
                                 2'000'000'000, 2'000'000'000, 2'900'000'000};  // 200 read late
  size_t next = 0;
  proc.sampler.monotonic_ns = [&] { return reads[std::min(next++, reads.size() - 1)]; };
  proc.sample();
  f.utime = 100;  // busy for the whole second between its readings
  proc.stat(100, f);
  f.utime = 180;  // busy for the 1.8 s between its readings
  proc.stat(200, f);
  const auto list = proc.sample(1.0, 2);
  EXPECT_FLOAT_EQ(find(list, 100)->cpu, 50.0f);
  EXPECT_FLOAT_EQ(find(list, 200)->cpu, 50.0f) << "one processor of two, not 1.8";
}

TEST(ProcessShare, AtMostOneProcessorPerThread) {
  const struct {
    const char* what;
    uint64_t used;  // 100-ns units
    double elapsed;
    unsigned processors;
    uint32_t threads;
    float share;
  } cases[] = {
      {"half of one processor of two", 5'000'000, 1e7, 2, 1, 25.0f},
      {"a tick more than the second between the readings", 10'100'000, 1e7, 2, 1, 50.0f},
      {"three threads busy on eight processors", 30'000'000, 1e7, 8, 4, 37.5f},
      {"four threads at most four processors of eight", 60'000'000, 1e7, 8, 4, 50.0f},
      {"never beyond the machine", 90'000'000, 1e7, 2, 16, 100.0f},
      {"no thread left", 1'000'000, 1e7, 2, 0, 0.0f},
      {"no processor counts as one", 5'000'000, 1e7, 0, 1, 50.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(process_share(c.used, c.elapsed, c.processors, c.threads), c.share) << c.what;
}

// A zombie: every thread of its task folder reads 'Z'. A process whose main thread exited
// alone reads 'Z' in its own stat too, but still runs.
TEST(ProcessSampler, ZombieOnlyWhenEveryThreadHasEnded) {
  FakeProc proc;
  StatFields alive;
  alive.threads = 2;
  proc.add(100, alive);
  proc.fd(100, 3, "socket:[900]");
  proc.io(100, 1000);
  proc.add(200, alive);
  proc.thread(200, 201, 'S', 0);
  auto list = proc.sample();
  EXPECT_FALSE(find(list, 100)->zombie);
  const uint64_t memory = find(list, 100)->private_working_set.value();
  EXPECT_GT(memory, 0u);

  StatFields ended = alive;  // its memory and text segment are gone with it
  ended.state = 'Z';
  ended.threads = 1;
  ended.resident = 0;
  ended.start_code = ended.end_code = 0;
  ended.comm = "x64prog";
  proc.stat(100, ended);
  proc.thread(100, 100, 'Z', 0);
  proc.stat(200, ended);  // its main thread exited, thread 201 still runs
  proc.thread(200, 200, 'Z', 0);
  list = proc.sample();
  const ProcessInfo* zombie = find(list, 100);
  ASSERT_NE(zombie, nullptr);
  EXPECT_TRUE(zombie->zombie);
  EXPECT_EQ(zombie->name, "x64prog");
  EXPECT_EQ(zombie->path, proc.tree.path("bin/x64prog").string()) << "its texts stay";
  EXPECT_EQ(zombie->private_working_set, 0u);
  EXPECT_EQ(zombie->handles, 0u);
  EXPECT_TRUE(owners_of(proc.sampler, 900).empty()) << "its files closed with it";
  const ProcessInfo* running = find(list, 200);
  ASSERT_NE(running, nullptr);
  EXPECT_FALSE(running->zombie);
  EXPECT_EQ(running->path, proc.tree.path("bin/x64prog").string()) << "no exec either";

  proc.thread(200, 201, 'Z', 0);  // its last thread exits
  list = proc.sample();
  EXPECT_TRUE(find(list, 200)->zombie);
  EXPECT_TRUE(find(list, 100)->zombie);
}

TEST(FindZombie, NamesTheParentThatHasNotCollectedIt) {
  FakeProc proc;
  StatFields parent;
  parent.comm = "averyveryverylo";  // the kernel's 15 bytes: the list shows the image's name
  proc.tree.write("bin/averyveryverylongname", "");
  proc.add(50, parent, "bin/averyveryverylongname");
  StatFields ended;
  ended.comm = "worker";
  ended.state = 'Z';
  ended.ppid = 50;
  proc.add(100, ended, "");
  proc.thread(100, 100, 'Z', 0);
  proc.add(200, ended, "");  // its main thread exited, another still runs
  proc.thread(200, 200, 'Z', 0);
  proc.thread(200, 201, 'R', 0);
  ended.ppid = 60;  // a parent gone meanwhile
  proc.add(300, ended, "");
  proc.thread(300, 300, 'Z', 0);

  const auto zombie = find_zombie(proc.roots, 100);
  ASSERT_TRUE(zombie);
  EXPECT_EQ(zombie->name, "worker");
  EXPECT_EQ(zombie->parent_pid, 50u);
  EXPECT_EQ(zombie->parent_name, "averyveryverylongname");
  EXPECT_EQ(already_ended_text(*zombie),
            "worker s'est déjà terminé ; son parent averyveryverylongname (PID 50) ne l'a pas encore recueilli");
  EXPECT_FALSE(find_zombie(proc.roots, 200));
  EXPECT_FALSE(find_zombie(proc.roots, 50)) << "running";
  EXPECT_FALSE(find_zombie(proc.roots, 999)) << "gone";
  const auto orphan = find_zombie(proc.roots, 300);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(already_ended_text(*orphan), "worker s'est déjà terminé ; son parent (PID 60) ne l'a pas encore recueilli");
}

namespace {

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

constexpr uint64_t mb = 1u << 20;
constexpr uint64_t page = 4096;

// One process's memory as the kernel shows it: statm's resident and shared pages (stat's
// resident count follows) and smaps_rollup's private pages, none when `clean_kb` is absent
// (another user's process, seen by an ordinary user).
void set_memory(FakeProc& proc, uint32_t pid, StatFields& f, uint64_t resident, uint64_t shared,
                std::optional<uint64_t> clean_kb, uint64_t dirty_kb = 0) {
  proc.tree.write(fmt::format("proc/{}/statm", pid), fmt::format("900000 {} {} 10 0 60000 0\n", resident, shared));
  f.resident = resident;
  proc.stat(pid, f);
  if (clean_kb)
    proc.tree.write(fmt::format("proc/{}/smaps_rollup", pid),
                    fmt::format("Private_Clean: {} kB\nPrivate_Dirty: {} kB\nSwapPss: 0 kB\n", *clean_kb, dirty_kb));
  else
    proc.tree.remove(fmt::format("proc/{}/smaps_rollup", pid));
}

}  // namespace

// What the kernel refuses is unknown, never 0: the I/O rate when io is closed; the handle count,
// the sockets and the graphics share when fd is. A file that is missing (a process gone, a
// kernel without I/O accounting) still gives today's 0.
TEST(ProcessSampler, FiguresOfRefusedFilesAreUnknown) {
  FakeProc proc;
  for (uint32_t pid : {100u, 200u, 300u}) {
    proc.add(pid, StatFields{});
    proc.fd(pid, 0, "/dev/null");
    proc.fd(pid, 3, fmt::format("socket:[{}]", pid));
  }
  proc.io(100, 1000);
  proc.io(200, 1000);
  proc.tree.remove("proc/300/io");
  ::chmod(proc.tree.path("proc/200/io").c_str(), 0);
  ::chmod(proc.tree.path("proc/200/fd").c_str(), 0);

  std::vector<ProcessInfo> list;
  without_file_rights([&] {
    proc.sample();
    proc.io(100, 3000);
    list = proc.sample();
  });
  const ProcessInfo* open = find(list, 100);
  const ProcessInfo* closed = find(list, 200);
  const ProcessInfo* missing = find(list, 300);
  ASSERT_TRUE(open && closed && missing);
  EXPECT_EQ(open->io_rate, 2000.0);
  EXPECT_EQ(open->handles, 2u);
  EXPECT_FALSE(closed->io_rate.has_value());
  EXPECT_FALSE(closed->handles.has_value());
  EXPECT_FALSE(closed->listening_ports.has_value());
  EXPECT_FALSE(closed->connections.has_value());
  EXPECT_FALSE(closed->gpu.has_value());
  EXPECT_EQ(owners_of(proc.sampler, 200), std::vector<uint32_t>{});
  EXPECT_EQ(missing->io_rate, 0.0);
  EXPECT_EQ(missing->handles, 2u);
  EXPECT_EQ(missing->connections, 0u);

  // Open again (the process took another user's rights): figures again, the first I/O reading
  // measured against nothing rather than against the 0 of the refused one.
  ::chmod(proc.tree.path("proc/200/io").c_str(), 0644);
  ::chmod(proc.tree.path("proc/200/fd").c_str(), 0755);
  proc.io(200, 50'000);
  StatFields ran;
  ran.utime = 5;
  proc.stat(200, ran);
  without_file_rights([&] { list = proc.sample(); });
  closed = find(list, 200);
  EXPECT_EQ(closed->io_rate, 0.0);
  EXPECT_EQ(closed->handles, 2u);
  EXPECT_TRUE(closed->connections.has_value());
  EXPECT_EQ(owners_of(proc.sampler, 200), std::vector<uint32_t>{200});
}

// The private working set holds neither a file's pages (shareable whoever maps them, even a
// lone mapper's) nor anonymous pages still shared copy-on-write: at most statm's resident pages
// outside files and shared memory, at most what the rollup calls private.
TEST(ProcessSampler, PrivateMemoryLeavesOutFilePagesAndPagesSharedCopyOnWrite) {
  struct Case {
    const char* what;
    uint64_t resident, shared;  // statm, pages
    std::optional<uint64_t> clean_kb;
    uint64_t dirty_kb;
    uint64_t expected;
  } cases[] = {
      // 200 MB of a file it alone maps and read, beside 25 pages of its own.
      {"lone mapper of a file", 51'200 + 400, 51'200 + 375, 200 * 1024 + 100, 0, 25 * page},
      // A program writing a file: 3.1 MB of its image's pages that only it maps, 3.8 MB of heap.
      {"writer whose rollup is readable", 2'700, 1'750, 3'174, 3'891, 950 * page},
      {"writer whose rollup is closed", 2'700, 1'750, std::nullopt, 0, 950 * page},
      // 200 MB of heap shared with the child it forked: 100 pages of it written since.
      {"parent sharing its heap copy-on-write", 51'200 + 400, 300, 400, 0, 400 * 1024},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields f;
    proc.add(100, f);
    set_memory(proc, 100, f, c.resident, c.shared, c.clean_kb, c.dirty_kb);
    EXPECT_EQ(find(proc.sample(), 100)->private_working_set, c.expected) << c.what;
  }
}

// A file mapped by one process, then a second, then the first ends: the survivor's figure
// stays its own pages throughout, even when its rollup is read again (the file's pages are
// now its alone, and still not private).
TEST(ProcessSampler, FilePagesStayOutWhateverMapsThemBesides) {
  FakeProc proc;
  StatFields f;
  proc.add(100, f);
  set_memory(proc, 100, f, 51'200 + 400, 51'200 + 375, 200 * 1024 + 100);
  EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 25 * page);

  StatFields second;
  proc.add(200, second);
  set_memory(proc, 200, second, 51'200 + 400, 51'200 + 375, 100);
  set_memory(proc, 100, f, 51'200 + 400, 51'200 + 375, 100);  // the file's pages are shared now
  fake_boot_ns += 1'000'000'000;
  auto list = proc.sample();
  EXPECT_EQ(find(list, 100)->private_working_set, 25 * page);
  EXPECT_EQ(find(list, 200)->private_working_set, 25 * page);

  // The second mapper ends; the survivor then runs and grows by 10 pages of heap, and its
  // rollup is read again: the file's 200 MB are private to it there, yet still not counted.
  proc.tree.remove("proc/200");
  ++f.minflt;
  set_memory(proc, 100, f, 51'200 + 410, 51'200 + 375, 200 * 1024 + 140);
  for (int tick = 0; tick < 8; ++tick) {
    fake_boot_ns += 1'000'000'000;
    EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 35 * page) << tick;
  }
}

// Samples a tick a second until `pid` shows `expected` private bytes (12 ticks at most), the
// bystander 400 showing none all along; gives the ticks it took.
int ticks_until_private(FakeProc& proc, uint32_t pid, uint64_t expected, uint64_t shown, const std::string& what) {
  int ticks = 0;
  while (shown != expected && ticks < 12) {
    fake_boot_ns += 1'000'000'000;
    ++ticks;
    const auto list = proc.sample();
    shown = find(list, pid)->private_working_set.value();
    EXPECT_EQ(find(list, 400)->private_working_set, 0u) << what;
  }
  EXPECT_EQ(shown, expected) << what;
  return ticks;
}

// Pages shared copy-on-write change hands without the resident size of their holders moving:
// a fork, an exec or an end in a process, its parent or one of its children has that process's
// rollup read again within 10 s, while a process it does not concern is not read.
TEST(ProcessSampler, SharingChangesReadTheRollupAgainWithinTenSeconds) {
  enum class Event { ParentForks, ChildEnds, ChildExecs, ChildBecomesZombie, ParentEnds, ParentExecs };
  struct Case {
    const char* what;
    Event event;
    bool child_at_start;
    uint32_t subject;
    uint64_t clean_kb_before, clean_kb_after;
  } cases[] = {
      {"an idle parent forks a child that sleeps", Event::ParentForks, false, 100, 200 * 1024, 0},
      {"its child ends", Event::ChildEnds, true, 100, 0, 200 * 1024},
      {"its child execs", Event::ChildExecs, true, 100, 0, 200 * 1024},
      {"its child ends and waits to be collected", Event::ChildBecomesZombie, true, 100, 0, 200 * 1024},
      {"its parent ends", Event::ParentEnds, true, 300, 0, 200 * 1024},
      {"its parent execs", Event::ParentExecs, true, 300, 0, 200 * 1024},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields parent, child, bystander;
    child.ppid = 100;
    proc.add(100, parent);
    proc.add(400, bystander);
    set_memory(proc, 100, parent, 51'200 + 300, 300, c.subject == 100 ? c.clean_kb_before : 0);
    set_memory(proc, 400, bystander, 51'200 + 300, 300, 0);
    if (c.child_at_start) {
      proc.add(300, child);
      set_memory(proc, 300, child, 51'200 + 300, 300, c.subject == 300 ? c.clean_kb_before : 0);
    }
    proc.sample();
    fake_boot_ns += 1'000'000'000;
    EXPECT_EQ(find(proc.sample(), c.subject)->private_working_set, c.clean_kb_before * 1024) << c.what;

    switch (c.event) {
      case Event::ParentForks:
        proc.add(300, child);
        set_memory(proc, 300, child, 51'200 + 300, 300, 0);
        break;
      case Event::ChildEnds:
        proc.tree.remove("proc/300");
        break;
      case Event::ChildExecs:
        child.comm = "armprog";
        child.start_code = 0x500000;
        proc.stat(300, child);
        break;
      case Event::ChildBecomesZombie:
        child.state = 'Z';
        child.start_code = child.end_code = 0;
        proc.stat(300, child);
        proc.thread(300, 300, 'Z', 0);
        break;
      case Event::ParentEnds:
        proc.tree.remove("proc/100");
        child.ppid = 1;
        proc.stat(300, child);
        break;
      case Event::ParentExecs:
        parent.comm = "armprog";
        parent.start_code = 0x500000;
        proc.stat(100, parent);
        break;
    }
    StatFields& subject = c.subject == 100 ? parent : child;
    set_memory(proc, c.subject, subject, 51'200 + 300, 300, c.clean_kb_after);
    set_memory(proc, 400, bystander, 51'200 + 300, 300, 200 * 1024);  // unseen: no reason to read it

    EXPECT_LE(ticks_until_private(proc, c.subject, c.clean_kb_after * 1024, c.clean_kb_before * 1024, c.what), 10)
        << c.what;
  }
}

// A process that exec'd (its text segment is not its parent's) shares none of its anonymous
// pages until it forks: its rollup is not read, statm tells its own pages. Once a child forked
// from it shows (its text segment is its parent's), both rollups are read, the parent's at once.
TEST(ProcessSampler, RollupReadOnlyForProcessesThatMayShareTheirPages) {
  FakeProc proc;
  StatFields shell, program, child;
  program.ppid = 100;
  program.start_code = child.start_code = 0x7000000;
  child.ppid = 300;
  proc.add(100, shell);
  proc.add(300, program);
  set_memory(proc, 100, shell, 1'000, 900, 40);
  set_memory(proc, 300, program, 51'200 + 300, 300, 100);  // a rollup that would say less
  proc.sample();
  fake_boot_ns += 1'000'000'000;
  auto list = proc.sample();
  EXPECT_EQ(find(list, 300)->private_working_set, 200 * mb) << "no rollup read";
  EXPECT_EQ(find(list, 300)->private_bytes, 200 * mb + 8192) << "its swapped pages from its status";

  proc.add(301, child);
  set_memory(proc, 301, child, 51'200 + 300, 300, 0);
  fake_boot_ns += 1'000'000'000;
  list = proc.sample();
  EXPECT_EQ(find(list, 301)->private_working_set, 0u);
  fake_boot_ns += 1'000'000'000;
  EXPECT_EQ(find(proc.sample(), 300)->private_working_set, 100u * 1024) << "read the tick after its fork";
}

// A write to a page shared copy-on-write gives the writer a copy of its own and leaves the
// page to its other holders alone, without moving anyone's resident size and with no fork, exec
// or end to tell: only the writer's minor page faults move. The writer's relatives (parent,
// children, siblings forked alike, kept as such after an adoption) are read again within 10 s
// all the same, as are the siblings of a process that execs or ends; a bystander is not.
TEST(ProcessSampler, PagesWrittenOrLeftBySharersReadTheirRelativesAgainWithinTenSeconds) {
  enum class Event { ChildWritesEveryPage, WorkersWalkTheMastersObjects, SiblingEndsAfterTheParent, SiblingExecs };
  struct Case {
    const char* what;
    Event event;
    uint32_t children;
    uint32_t subject;
    uint64_t clean_kb_after;
  } cases[] = {
      // A C parent with 200 MB forks a child that writes every page in place.
      {"an idle parent whose child wrote every page", Event::ChildWritesEveryPage, 1, 100, 200 * 1024},
      {"the child that wrote them", Event::ChildWritesEveryPage, 1, 301, 200 * 1024},
      // A pre-fork server: the master holds 200 MB, each of 4 workers walks its objects once.
      {"an idle master whose workers walked its objects", Event::WorkersWalkTheMastersObjects, 4, 100, 180 * 1024},
      // Their parent ended long ago; one of the two children ends: the survivor's pages are its own.
      {"the survivor of two children", Event::SiblingEndsAfterTheParent, 2, 301, 200 * 1024},
      {"the sibling of a child that execs", Event::SiblingExecs, 2, 301, 200 * 1024},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields parent, bystander;
    StatFields children[4];
    bystander.start_code = 0x900000;
    proc.add(100, parent);
    proc.add(400, bystander);
    set_memory(proc, 100, parent, 51'200 + 300, 300, 0);
    set_memory(proc, 400, bystander, 51'200 + 300, 300, 0);
    for (uint32_t i = 0; i < c.children; ++i) {
      children[i].ppid = 100;
      proc.add(301 + i, children[i]);
      set_memory(proc, 301 + i, children[i], 51'200 + 300, 300, 0);
    }
    proc.sample();
    for (int tick = 0; tick < 7; ++tick) {  // past every refresh that the forks brought
      fake_boot_ns += 1'000'000'000;
      EXPECT_EQ(find(proc.sample(), c.subject)->private_working_set, 0u) << c.what;
    }

    switch (c.event) {
      case Event::ChildWritesEveryPage:
      case Event::WorkersWalkTheMastersObjects:
        for (uint32_t i = 0; i < c.children; ++i) {
          children[i].minflt += c.children == 1 ? 51'200 : 2'000;
          set_memory(proc, 301 + i, children[i], 51'200 + 300, 300, c.subject == 301 + i ? c.clean_kb_after : 0);
        }
        break;
      case Event::SiblingEndsAfterTheParent:
        proc.tree.remove("proc/100");
        for (uint32_t i = 0; i < c.children; ++i) {
          children[i].ppid = 1;
          proc.stat(301 + i, children[i]);
        }
        for (int tick = 0; tick < 12; ++tick) {  // adopted, and read again: still shared
          fake_boot_ns += 1'000'000'000;
          proc.sample();
        }
        proc.tree.remove("proc/302");
        break;
      case Event::SiblingExecs:
        children[1].comm = "armprog";
        children[1].start_code = 0x500000;
        proc.stat(302, children[1]);
        break;
    }
    if (c.subject == 100) set_memory(proc, 100, parent, 51'200 + 300, 300, c.clean_kb_after);
    if (c.subject == 301) set_memory(proc, 301, children[0], 51'200 + 300, 300, c.clean_kb_after);
    set_memory(proc, 400, bystander, 51'200 + 300, 300, 200 * 1024);  // unseen: no reason to read it

    EXPECT_LE(ticks_until_private(proc, c.subject, c.clean_kb_after * 1024, 0, c.what), 10) << c.what;
  }
}

// A sharer that takes only a few minor faults (a stack page, a buffer) is not worth reading
// again: nor are its relatives.
TEST(ProcessSampler, AFewMinorFaultsReadNoRollupAgain) {
  FakeProc proc;
  StatFields parent, child;
  child.ppid = 100;
  proc.add(100, parent);
  proc.add(300, child);
  set_memory(proc, 100, parent, 51'200 + 300, 300, 0);
  set_memory(proc, 300, child, 51'200 + 300, 300, 0);
  for (int tick = 0; tick < 8; ++tick) {  // past every refresh the fork brought
    fake_boot_ns += 1'000'000'000;
    proc.sample();
  }
  set_memory(proc, 100, parent, 51'200 + 300, 300, 200 * 1024);  // unseen
  for (int tick = 0; tick < 12; ++tick) {
    child.minflt += 5;
    proc.stat(300, child);
    fake_boot_ns += 1'000'000'000;
    EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 0u) << tick;
  }
}

// Where this user may not read a rollup, the pages shared copy-on-write count in every sharer
// by statm: a process forked from a known parent (and not exec'd since) and that parent have an
// unknown private memory, from the tick the child shows. One that merely might share (its
// parent unknown when first seen) or that exec'd keeps statm's figure, exact for it, and so does
// the parent once its child has ended.
TEST(ProcessSampler, RefusedRollupOfProcessesSharingPagesIsUnknown) {
  FakeProc proc;
  StatFields parent, child, grandchild, presumed, program;
  child.ppid = 100;
  grandchild.ppid = 300;
  grandchild.start_code = 0x700000;  // it exec'd
  presumed.ppid = 77;                // not known
  program.start_code = 0x900000;
  proc.add(100, parent);
  proc.add(200, presumed);
  proc.add(500, program);
  for (uint32_t pid : {100u, 200u, 500u}) {
    StatFields& f = pid == 100 ? parent : pid == 200 ? presumed : program;
    set_memory(proc, pid, f, 51'200 + 300, 300, 0);
    ::chmod(proc.tree.path(fmt::format("proc/{}/smaps_rollup", pid)).c_str(), 0);
  }
  std::vector<ProcessInfo> before, forked, later, ended;
  without_file_rights([&] {
    before = proc.sample();
    proc.add(300, child);
    proc.add(600, grandchild);
    for (uint32_t pid : {300u, 600u}) {
      StatFields& f = pid == 300 ? child : grandchild;
      set_memory(proc, pid, f, 51'200 + 300, 300, 0);
      ::chmod(proc.tree.path(fmt::format("proc/{}/smaps_rollup", pid)).c_str(), 0);
    }
    fake_boot_ns += 1'000'000'000;
    forked = proc.sample();
    fake_boot_ns += 1'000'000'000;
    later = proc.sample();
    proc.tree.remove("proc/300");
    proc.tree.remove("proc/600");
    fake_boot_ns += 1'000'000'000;
    ended = proc.sample();
  });
  const uint64_t statm = 51'200 * page;
  EXPECT_EQ(find(before, 100)->private_working_set, statm) << "nothing shared yet";
  for (const auto* list : {&forked, &later}) {
    EXPECT_FALSE(find(*list, 100)->private_working_set.has_value()) << "the parent";
    EXPECT_FALSE(find(*list, 100)->private_bytes.has_value());
    EXPECT_FALSE(find(*list, 300)->private_working_set.has_value()) << "its forked child";
    EXPECT_EQ(find(*list, 600)->private_working_set, statm) << "exec'd";
    EXPECT_EQ(find(*list, 200)->private_working_set, statm) << "presumed only";
    EXPECT_EQ(find(*list, 500)->private_working_set, statm) << "no relative";
  }
  EXPECT_EQ(find(ended, 100)->private_working_set, statm) << "its child ended";
}

// An ending process has no more I/O, but a rate this user could never read stays unknown: the
// history must not count it as a known 0.
TEST(ProcessSampler, EndingProcessKeepsAnUnknownIoRateUnknown) {
  FakeProc proc;
  StatFields alive;
  proc.add(100, alive);
  proc.add(200, alive);
  proc.io(100, 1000);
  ::chmod(proc.tree.path("proc/200/io").c_str(), 0);
  StatFields ended = alive;
  ended.state = 'Z';
  ended.resident = 0;
  ended.start_code = ended.end_code = 0;
  std::vector<ProcessInfo> list;
  without_file_rights([&] {
    proc.sample();
    for (uint32_t pid : {100u, 200u}) {
      proc.stat(pid, ended);
      proc.thread(pid, pid, 'Z', 0);
    }
    list = proc.sample();
  });
  ASSERT_TRUE(find(list, 100)->zombie && find(list, 200)->zombie);
  EXPECT_EQ(find(list, 100)->io_rate, 0.0);
  EXPECT_FALSE(find(list, 200)->io_rate.has_value());
}

// A process that exec'd and ended between two samples (the zombie of `exec dd` from a shell)
// is named after the program it ran last: its command name, which stays readable, changed.
TEST(ProcessSampler, ZombieThatExecdBeforeEndingTakesItsNewName) {
  FakeProc proc;
  StatFields shell;
  shell.comm = "x64prog";
  proc.add(100, shell);
  EXPECT_EQ(find(proc.sample(), 100)->name, "x64prog");
  StatFields ended = shell;
  ended.comm = "dd";
  ended.state = 'Z';
  ended.resident = 0;
  ended.start_code = ended.end_code = 0;
  proc.stat(100, ended);
  proc.thread(100, 100, 'Z', 0);
  proc.tree.remove("proc/100/exe");  // its image and arguments went with its memory
  proc.tree.write("proc/100/cmdline", "");
  const auto list = proc.sample();
  const ProcessInfo* zombie = find(list, 100);
  ASSERT_TRUE(zombie && zombie->zombie);
  EXPECT_EQ(zombie->name, "dd");
  EXPECT_EQ(zombie->path, "") << "not the shell's";
  EXPECT_EQ(zombie->command_line, "");
  EXPECT_EQ(find(proc.sample(), 100)->name, "dd");
}

// A process that collects an ended child has the child's totals added to its own counters by
// the kernel: its rate stays what it moved itself, however the child is found gone and whenever
// it is read next. One that ignores SIGCHLD has its children collected by the kernel, which
// adds nothing: a jump of its counters is its own.
TEST(ProcessSampler, ParentsRateLeavesOutTheChildrenItCollected) {
  constexpr uint64_t child_total = 40ull << 20, own = 40;
  enum class Gone { Unlisted, DuringTheWalk, PidReused };
  struct Case {
    const char* what;
    uint32_t first_parent, last_parent;  // the child's, the second its parent as it ends
    Gone gone;
    bool read_late;        // the last parent is idle as the child goes, and read when it runs next
    bool sigchld_ignored;  // by the last parent
    bool jump;             // the last parent's counters take the child's totals
    double rate;           // the last parent's, bytes per second
  } cases[] = {
      {"gone from the listing", 100, 100, Gone::Unlisted, false, false, true, own},
      {"gone during the walk, before its parent's reading", 300, 300, Gone::DuringTheWalk, false, false, true, own},
      {"its PID taken by a new process", 300, 300, Gone::PidReused, false, false, true, own},
      {"its parent read at its next run", 100, 100, Gone::Unlisted, true, false, true, own / 2.0},
      {"adopted, then collected by its new parent", 100, 300, Gone::Unlisted, false, false, true, own},
      {"counters that took less than its total: never below 0", 100, 100, Gone::Unlisted, false, false, false, 0},
      {"a parent that ignores SIGCHLD", 100, 100, Gone::Unlisted, false, true, true, child_total + own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProc proc;
    proc.sampler.stat_files = StatFiles(0);  // a kept stat file would outlive its fake process
    std::map<uint32_t, std::pair<StatFields, uint64_t>> parents;  // stat and io counters
    const auto run = [&](uint32_t pid, uint64_t moved) {
      auto& [stat, io] = parents[pid];
      stat.utime += 10;
      io += moved;
      proc.stat(pid, stat);
      proc.io(pid, io);
    };
    for (const uint32_t pid : {100u, 300u}) {
      parents[pid].first.comm = "make";
      proc.add(pid, parents[pid].first);
    }
    if (c.sigchld_ignored)
      proc.tree.write(fmt::format("proc/{}/status", c.last_parent), "Name:\tmake\nUid:\t0\t0\t0\t0\nSigIgn:\t0000000000010000\n");
    StatFields child;
    child.comm = "cc1";
    child.ppid = c.first_parent;
    child.start = 600;
    proc.add(200, child);
    proc.sample();

    child.utime = 50;
    child.ppid = c.last_parent;
    proc.stat(200, child);
    proc.io(200, child_total / 2, child_total / 2);
    ASSERT_EQ(find(proc.sample(), 200)->io_rate, double(child_total));

    if (c.gone == Gone::Unlisted) {
      proc.tree.remove("proc/200");
    } else if (c.gone == Gone::DuringTheWalk) {
      proc.tree.remove("proc/200/stat");  // listed, and gone when its stat is read
    } else {
      StatFields newcomer;
      newcomer.start = 900;
      proc.add(200, newcomer);
    }
    const uint64_t jump = c.jump ? child_total : 0;
    const uint32_t other_parent = c.last_parent == 100 ? 300 : 100;
    run(other_parent, own);
    if (c.read_late) {
      EXPECT_EQ(find(proc.sample(), c.last_parent)->io_rate, 0.0);
      run(other_parent, own);
    }
    run(c.last_parent, jump + own);
    const auto list = proc.sample();
    EXPECT_EQ(find(list, c.last_parent)->io_rate, c.rate);
    EXPECT_EQ(find(list, other_parent)->io_rate, double(own)) << "nothing taken off another process";
  }
}
