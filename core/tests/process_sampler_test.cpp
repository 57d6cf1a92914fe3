// The process sampler on fake /proc trees: rates against the previous sample, reused PIDs,
// the busiest thread, suspended processes, texts read again after an exec, the idle process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <string>

#include "actions/process_actions.hpp"
#include "fake_proc.hpp"
#include "process/process_sampler.hpp"
#include "process/zombie.hpp"

using namespace mardelion;
using namespace mardelion::testing;

namespace {

std::vector<uint32_t> owners_of(const ProcessSampler& sampler, uint64_t inode) {
  const auto owners = sampler.socket_owners.owners(inode);
  return {owners.begin(), owners.end()};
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

// Another user's process whose image is closed is named from its first argument, which a
// pre-fork server writes a title over after the fork: the name follows it, whether the process
// ran since or waits for the idle round, and the words of the title are no part of it. Where
// the image can be read, it names the program whatever the first argument says.
TEST(ProcessSampler, NameFromTheFirstArgumentFollowsTheTitleWrittenThere) {
  FakeProc proc;
  StatFields f;
  f.comm = "worker-process-";
  proc.add(100, f, "");
  proc.tree.write("bin/worker-process-xx", "");
  proc.add(101, f, "bin/worker-process-xx");
  const auto first = [](const std::string& title) { return title + std::string("\0--pool\0", 8); };
  proc.tree.write("proc/100/cmdline", first("/usr/sbin/worker-process-master"));
  proc.tree.write("proc/101/cmdline", first("worker-process-yy: idle"));
  auto list = proc.sample();
  EXPECT_EQ(find(list, 100)->name, "worker-process-master") << "seen between the fork and the title";
  EXPECT_EQ(find(list, 101)->name, "worker-process-xx");

  proc.tree.write("proc/100/cmdline", first("worker-process-xx: idle [pool 3]"));
  f.utime = 5;  // it ran
  proc.stat(100, f);
  list = proc.sample();
  EXPECT_EQ(find(list, 100)->name, "worker-process-xx");
  EXPECT_EQ(find(list, 100)->command_line, "/usr/sbin/worker-process-master --pool") << "read once";

  proc.tree.write("proc/100/cmdline", first("worker-process-zz: busy job 42"));
  proc.tree.write("proc/101/cmdline", first("worker-process-zz: busy job 42"));
  for (int tick = 0; tick < 6 && find(list, 100)->name != "worker-process-zz"; ++tick) list = proc.sample();
  EXPECT_EQ(find(list, 100)->name, "worker-process-zz") << "within the idle round";
  EXPECT_EQ(find(list, 101)->name, "worker-process-xx");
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
