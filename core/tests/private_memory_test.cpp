// The private working set on fake /proc trees: file pages and pages shared copy-on-write left
// out, the rollup read again at a bounded cost when pages may have changed hands (a fork, an
// exec, an end, shared pages written or freed, a process forked out of sight; not a rename),
// and unknown where this user may not read a sharer's rollup.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_proc.hpp"
#include "process/process_sampler.hpp"

using namespace mardelion;
using namespace mardelion::testing;

namespace {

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

// Samples a tick a second until `pid` shows `expected` private bytes (`most` ticks at most),
// the bystander 400 showing none all along; gives the ticks it took.
int ticks_until_private(FakeProc& proc, uint32_t pid, uint64_t expected, uint64_t shown, const std::string& what,
                        int most = 12) {
  int ticks = 0;
  while (shown != expected && ticks < most) {
    fake_boot_ns += 1'000'000'000;
    ++ticks;
    const auto list = proc.sample();
    shown = find(list, pid)->private_working_set.value();
    EXPECT_EQ(find(list, 400)->private_working_set, 0u) << what;
  }
  EXPECT_EQ(shown, expected) << what;
  return ticks;
}

// No bound refreshes a reading: what the event rules read, they read alone.
void event_rules_alone(FakeProc& proc) {
  proc.sampler.sharing.stale_ns = proc.sampler.sharing.changed_stale_ns = UINT64_MAX;
}

}  // namespace

TEST(PrivateMemory, FromTheRollupKeptFreshAtABoundedCost) {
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
  // A resident size back where it was read is not read again for it (the staleness bound aside).
  fake_boot_ns += 10'000'000'000;
  statm(3101);
  EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 5100u * 1024);
}

TEST(PrivateMemory, RollupRefreshesDueTogetherAreSpreadOverTicks) {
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
  // A family whose relatives' refreshes fall due in the same tick: one child execs.
  StatFields parent, children[4];
  proc.add(50, parent);
  set_memory(proc, 50, parent, 51'200 + 300, 300, 40);
  for (uint32_t i = 0; i < 4; ++i) {
    children[i].ppid = 50;
    proc.add(51 + i, children[i]);
    set_memory(proc, 51 + i, children[i], 51'200 + 300, 300, 40);
  }
  for (int tick = 0; tick < 2; ++tick) {  // first sight, then the forks' own readings
    fake_boot_ns += 1'000'000'000;
    proc.sample();
  }
  children[3].start_code = 0x500000;
  proc.stat(54, children[3]);
  fake_boot_ns += 1'000'000'000;
  proc.sample();
  for (uint32_t pid = 100; pid < 120; ++pid) write(pid, 1001, 3000);
  for (uint32_t pid = 50; pid < 54; ++pid) {
    StatFields& f = pid == 50 ? parent : children[pid - 51];
    set_memory(proc, pid, f, 51'200 + 300, 300, 3000);
  }
  auto refreshed = [&] {
    int n = 0;
    for (const auto& p : proc.sample(1.0)) n += p.pid != 54 && p.private_working_set == 3000u * 1024;
    return n;
  };
  fake_boot_ns += 6'000'000'000;
  EXPECT_EQ(refreshed(), 13) << "25 processes at 1 s of a 5 s interval, and 8 more, the relatives' refreshes among them";
  fake_boot_ns += 1'000'000'000;
  EXPECT_EQ(refreshed(), 24);
}

// Two processes map one 200 MB file: the pages one of them reads are shared, and it owns none
// of them. Between two readings of smaps_rollup only statm's resident pages outside files and
// shared memory move its figure; once it goes idle its reading is refreshed all the same.
TEST(PrivateMemory, SharedFilePagesNeverCountAsPrivateAndAnIdleProcessIsReadAgain) {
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
  const uint64_t refreshed = proc.sampler.sharing.private_refresh_ns;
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

// The private working set holds neither a file's pages (shareable whoever maps them, even a
// lone mapper's) nor anonymous pages still shared copy-on-write: at most statm's resident pages
// outside files and shared memory, at most what the rollup calls private.
TEST(PrivateMemory, LeavesOutFilePagesAndPagesSharedCopyOnWrite) {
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
TEST(PrivateMemory, FilePagesStayOutWhateverMapsThemBesides) {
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

// Pages shared copy-on-write change hands without the resident size of their holders moving:
// a fork, an exec or an end in a process, its parent or one of its children has that process's
// rollup read again within 10 s, while a process it does not concern is not read.
TEST(PrivateMemory, SharingChangesReadTheRollupAgainWithinTenSeconds) {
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
    bystander.start_code = 0x900000;  // exec'd on its own: a text segment of its own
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
TEST(PrivateMemory, RollupReadOnlyForProcessesThatMayShareTheirPages) {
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

// A daemon detaches: it forks a child that forks the worker and ends within one sample. The
// worker is first seen under another parent (init, or a parent not seen yet), never as the
// daemon's child, yet it shares the daemon's pages. Where the kernel placed the program at
// random, the text segment is the daemon's alone: the two are tied, read again within 10 s,
// and the worker's end reads the daemon again by the event rules. Where the segment tells
// nothing (a fixed-address program, setarch -R, randomisation off: every run of the program
// has it, so the one process that holds it may be an unrelated run, whether or not an older
// one holds it too) or where the kernel hides it, no process is tied: the worker, and every
// process of its segment, may share, and are read as such (within 10 s); the worker's end
// reads none of them by the event rules, and the daemon within the bound of a change seen.
TEST(PrivateMemory, ProcessForkedOutOfSightSharesWithTheProcessOfItsTextSegment) {
  enum class Tie { ToTheDaemon, NoneButReadAsSharers, None };
  struct Case {
    const char* what;
    uint32_t worker_parent;
    uint64_t text;  // of the daemon and the worker; 1: hidden
    const char* exe;
    const char* personality;
    const char* randomisation;
    bool unrelated_run;  // an older run of the same program
    Tie tie;
  } cases[] = {
      {"first seen under init", 1, 0x7000000, "bin/x64prog", "00000000", "2", false, Tie::ToTheDaemon},
      {"first seen while its parent is unknown", 77, 0x7000000, "bin/x64prog", "00000000", "2", false, Tie::ToTheDaemon},
      {"a fixed-address program", 1, 0x7000000, "bin/fixedprog", "00000000", "2", true, Tie::NoneButReadAsSharers},
      {"run under setarch -R", 1, 0x7000000, "bin/x64prog", "00040000", "2", true, Tie::NoneButReadAsSharers},
      {"randomisation off", 1, 0x7000000, "bin/x64prog", "00000000", "0", true, Tie::NoneButReadAsSharers},
      {"a fixed-address program alone in its segment", 1, 0x7000000, "bin/fixedprog", "00000000", "2", false,
       Tie::NoneButReadAsSharers},
      {"run under setarch -R, alone in its segment", 1, 0x7000000, "bin/x64prog", "00040000", "2", false,
       Tie::NoneButReadAsSharers},
      {"randomisation off, alone in its segment", 1, 0x7000000, "bin/x64prog", "00000000", "0", false,
       Tie::NoneButReadAsSharers},
      {"two processes of its segment", 1, 0x7000000, "bin/x64prog", "00000000", "2", true, Tie::NoneButReadAsSharers},
      {"text segment hidden", 1, 1, "bin/x64prog", "00000000", "2", false, Tie::None},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields init, unrelated, daemon, worker, bystander;
    init.ppid = 0;
    init.comm = "init";
    init.start_code = 0x100000;
    unrelated.comm = daemon.comm = worker.comm = "daemon";
    unrelated.start_code = daemon.start_code = worker.start_code = c.text;
    unrelated.end_code = daemon.end_code = worker.end_code = c.text == 1 ? 1 : c.text + 0x1000;
    unrelated.start = 100;  // the oldest
    worker.ppid = c.worker_parent;
    bystander.start_code = 0x900000;  // exec'd under init: statm tells its own pages, none
    proc.tree.write("proc/sys/kernel/randomize_va_space", std::string(c.randomisation) + "\n");
    proc.add(1, init);
    if (c.unrelated_run) proc.add(50, unrelated, c.exe);
    proc.add(100, daemon, c.exe);
    proc.add(400, bystander);
    // Each exec'd program's memory is its own, as its rollup says.
    if (c.unrelated_run) set_memory(proc, 50, unrelated, 51'200 + 300, 300, 200 * 1024);
    set_memory(proc, 100, daemon, 51'200 + 300, 300, 200 * 1024);
    set_memory(proc, 400, bystander, 300, 300, 0);
    proc.sample();
    fake_boot_ns += 1'000'000'000;
    EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 200 * mb) << c.what << ": exec'd, alone";

    proc.add(500, worker, c.exe);
    proc.tree.write("proc/500/personality", std::string(c.personality) + "\n");
    set_memory(proc, 500, worker, 51'200 + 300, 300, 0);
    set_memory(proc, 100, daemon, 51'200 + 300, 300, 0);  // shared with the worker now
    const uint64_t shared = c.tie == Tie::None ? 200 * mb : 0;
    EXPECT_LE(ticks_until_private(proc, 100, shared, 200 * mb, c.what), 10) << c.what;
    auto list = proc.sample();
    EXPECT_EQ(find(list, 500)->private_working_set, shared) << c.what;
    if (c.unrelated_run) {
      EXPECT_EQ(find(list, 50)->private_working_set, 200 * mb) << c.what << ": the older run";
    }

    if (c.tie == Tie::None) continue;
    proc.tree.remove("proc/500");
    set_memory(proc, 100, daemon, 51'200 + 300, 300, 200 * 1024);
    const uint64_t stale_ns = proc.sampler.sharing.stale_ns, changed_stale_ns = proc.sampler.sharing.changed_stale_ns;
    event_rules_alone(proc);
    uint64_t shown = 0;
    for (int tick = 0; tick < 12 && shown != 200 * mb; ++tick) {
      fake_boot_ns += 1'000'000'000;
      shown = find(proc.sample(), 100)->private_working_set.value();
    }
    EXPECT_EQ(shown == 200 * mb, c.tie == Tie::ToTheDaemon)
        << c.what << ": its worker's end reads it again by the event rules only where the two are tied";
    if (c.tie == Tie::ToTheDaemon) continue;
    proc.sampler.sharing.stale_ns = stale_ns;
    proc.sampler.sharing.changed_stale_ns = changed_stale_ns;
    EXPECT_LE(ticks_until_private(proc, 100, 200 * mb, 0, c.what, 40), changed_stale_ns / 1'000'000'000)
        << c.what << ": its worker ended";
  }
}

// A daemon detaches through a middle process that lives long enough to be seen: the worker is
// seen as the middle one's child, and is adopted once that one ends. The daemon still shares
// what the three shared: what the worker does with those pages later (writes them all, or
// ends) has the daemon read again within 10 s.
TEST(PrivateMemory, DoubleForkWhoseMiddleProcessWasSeenKeepsTheOriginInSight) {
  enum class Later { WorkerWritesEveryPage, WorkerEnds };
  const struct {
    const char* what;
    Later later;
  } cases[] = {
      {"the worker writes every page", Later::WorkerWritesEveryPage},
      {"the worker ends", Later::WorkerEnds},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    event_rules_alone(proc);
    StatFields init, daemon, middle, worker, bystander;
    init.ppid = 0;
    init.comm = "init";
    init.start_code = 0x100000;
    middle.ppid = 100;
    worker.ppid = 300;
    bystander.start_code = 0x900000;
    proc.add(1, init);
    proc.add(100, daemon);
    proc.add(400, bystander);
    set_memory(proc, 100, daemon, 51'200 + 300, 300, 200 * 1024);
    set_memory(proc, 400, bystander, 300, 300, 0);  // exec'd under init: statm tells its own pages, none
    proc.sample();
    proc.add(300, middle);
    set_memory(proc, 300, middle, 51'200 + 300, 300, 0);
    set_memory(proc, 100, daemon, 51'200 + 300, 300, 0);
    fake_boot_ns += 1'000'000'000;
    proc.sample();
    proc.add(500, worker);
    set_memory(proc, 500, worker, 51'200 + 300, 300, 0);
    fake_boot_ns += 3'000'000'000;
    proc.sample();
    proc.tree.remove("proc/300");  // the middle process ends; init adopts the worker
    worker.ppid = 1;
    proc.stat(500, worker);
    for (int tick = 0; tick < 8; ++tick) {  // past every refresh that the end brought
      fake_boot_ns += 1'000'000'000;
      EXPECT_EQ(find(proc.sample(), 100)->private_working_set, 0u) << c.what << ": shared with the worker";
    }

    switch (c.later) {
      case Later::WorkerWritesEveryPage:
        worker.minflt += 51'200;
        set_memory(proc, 500, worker, 51'200 + 300, 300, 200 * 1024);
        break;
      case Later::WorkerEnds:
        proc.tree.remove("proc/500");
        break;
    }
    set_memory(proc, 100, daemon, 51'200 + 300, 300, 200 * 1024);
    EXPECT_LE(ticks_until_private(proc, 100, 200 * mb, 0, c.what), 10) << c.what;
  }
}

// Whatever the event rules see or miss, no process that may share pages shows a reading older
// than a bound: 2 minutes, and 30 s once a change among the processes of its text segment was
// seen. Pages change hands unseen every second here (each idle sibling's rollup says the tick it
// is read at), as when another process writes into them (process_vm_writev); a few busy
// siblings take refreshes of their own every tick. In two cases another run of the program
// forks a child that ends each second (an end of the family's text segment, which the rules tie
// to nothing of the family): from the start, or after a minute of quiet, when the readings older
// than 30 s all fall due at once. A process of the segment forked out of sight only adds a
// sharer: it shortens no bound (though any of them may be the one it came from, and is read
// again for it, a few a tick). The family, read in one tick at first, is read again a few a
// tick, spread over the bound, never more than the tick's share of refreshes. A process that
// shares no page (exec'd, alone) is not read for it.
TEST(PrivateMemory, NoSharerShowsAReadingOlderThanTheBound) {
  constexpr uint32_t idle_children = 60, busy_children = 5;
  const struct {
    const char* what;
    uint64_t ends_from;  // the tick from which a child of the other run ends each second (0: none)
    uint64_t forked_at;  // the tick at which a process of the segment is forked out of sight (0: none)
    uint64_t ticks;
    bool due_at_once;  // more readings fall due in one tick than its share of refreshes
  } cases[] = {
      {"an end in their segment each second", 1, 0, 70, false},
      {"nothing the rules see", 0, 0, 130, false},
      {"a fork out of sight after a minute of quiet", 0, 60, 80, false},
      {"a fork out of sight and ends after a minute of quiet", 60, 60, 80, true},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields init, parent, loner;
    init.ppid = 0;
    init.comm = "init";
    init.start_code = 0x100000;
    loner.start_code = 0x900000;
    std::vector<StatFields> children(idle_children + busy_children);
    proc.add(1, init);
    // A fixed-address program: the other run, older, has the family's text segment, and
    // nothing ties it to the family.
    proc.add(50, StatFields{}, "bin/fixedprog");
    proc.add(100, parent, "bin/fixedprog");
    proc.add(400, loner);
    set_memory(proc, 100, parent, 51'200 + 300, 300, 0);
    set_memory(proc, 400, loner, 51'200 + 300, 300, 0);
    for (uint32_t i = 0; i < children.size(); ++i) {
      children[i].ppid = 100;
      proc.add(1000 + i, children[i], "bin/fixedprog");
      set_memory(proc, 1000 + i, children[i], 51'200 + 300, 300, 0);
    }
    proc.sample();
    const uint64_t changed_bound = proc.sampler.sharing.changed_stale_ns / 1'000'000'000;
    const uint64_t bound = proc.sampler.sharing.stale_ns / 1'000'000'000;
    // The family's even pace, the few a tick of the relatives' rule (a process forked out of
    // sight may have been forked from any of them), and a refresh or two beside.
    const uint64_t paced = (idle_children + 1 + changed_bound - 1) / changed_bound +
                           proc.sampler.sharing.relative_refreshes_per_tick + 2;
    const uint64_t share = (idle_children + busy_children + 5) / 5 + 8;  // every process within 5 s, and 8 more
    uint64_t most_a_tick = 0, oldest = 0, oldest_once_changed = 0;
    for (uint64_t tick = 1; tick <= c.ticks; ++tick) {
      fake_boot_ns += 1'000'000'000;
      if (c.ends_from != 0 && tick >= c.ends_from) {
        if (tick > c.ends_from) proc.tree.remove(fmt::format("proc/{}", 3000 + tick - 1));
        StatFields short_lived;
        short_lived.ppid = 50;
        proc.add(uint32_t(3000 + tick), short_lived, "bin/fixedprog");
      }
      if (tick == c.forked_at) {
        StatFields forked;  // under init
        proc.add(5000, forked, "bin/fixedprog");
        set_memory(proc, 5000, forked, 51'200 + 300, 300, 0);
      }
      for (uint32_t i = 0; i < busy_children; ++i) {  // moves its resident size: due on its own
        StatFields& f = children[idle_children + i];
        ++f.minflt;
        set_memory(proc, 1000 + idle_children + i, f, 51'200 + 300 + tick % 2, 300, tick);
      }
      const auto rollup = fmt::format("Private_Clean: 0 kB\nPrivate_Dirty: {} kB\nSwapPss: 0 kB\n", tick);
      proc.tree.write("proc/100/smaps_rollup", rollup);
      for (uint32_t i = 0; i < idle_children; ++i) proc.tree.write(fmt::format("proc/{}/smaps_rollup", 1000 + i), rollup);
      proc.tree.write("proc/400/smaps_rollup", "Private_Clean: 0 kB\nPrivate_Dirty: 4 kB\nSwapPss: 0 kB\n");
      const auto list = proc.sample();
      EXPECT_EQ(find(list, 400)->private_working_set, 51'200 * page) << c.what << ", tick " << tick;
      uint64_t now = 0;
      for (const ProcessInfo& p : list) {
        if (p.pid != 100 && (p.pid < 1000 || p.pid >= 1000 + idle_children)) continue;
        const uint64_t read_at = p.private_working_set.value() / 1024;  // a rollup of `tick` kB
        now += read_at == tick;
        oldest = std::max(oldest, tick - read_at);
        // The end is seen a tick after it starts; the readings it makes due, within a few ticks.
        if (c.ends_from != 0 && tick > c.ends_from + 5) oldest_once_changed = std::max(oldest_once_changed, tick - read_at);
      }
      most_a_tick = std::max(most_a_tick, now);
    }
    EXPECT_LE(oldest, bound) << c.what;
    if (c.ends_from != 0) {
      EXPECT_LE(oldest_once_changed, changed_bound) << c.what;
    }
    EXPECT_LE(most_a_tick, c.due_at_once ? share : paced) << c.what;
  }
}

// A forked worker that renames itself (prctl, as the process-title libraries of pre-fork servers
// do) changes its command name but keeps its image and the pages it shares: a changed name with
// an unchanged text segment is no exec. Only where the kernel hides the segment does the name
// tell, as the segment moves with an exec.
TEST(PrivateMemory, ForkedWorkerThatRenamesItselfKeepsSharing) {
  struct Case {
    const char* what;
    uint64_t text;  // of the parent and the worker; 1: hidden from this user
    const char* comm_after;
    uint64_t text_after;
    uint64_t expected;  // the worker's private working set once settled
  } cases[] = {
      {"renamed itself", 0x400000, "worker", 0x400000, 0},
      {"exec'd another program", 0x400000, "armprog", 0x500000, 200 * mb},
      {"exec'd its own program anew", 0x400000, "x64prog", 0x600000, 200 * mb},
      {"changed its name, segment hidden", 1, "worker", 1, 200 * mb},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    StatFields parent, worker;
    parent.start_code = worker.start_code = c.text;
    parent.end_code = worker.end_code = c.text == 1 ? 1 : c.text + 0x1000;
    worker.ppid = 100;
    proc.add(100, parent);
    proc.add(300, worker);
    set_memory(proc, 100, parent, 51'200 + 300, 300, 0);
    set_memory(proc, 300, worker, 51'200 + 300, 300, 0);
    for (int tick = 0; tick < 3; ++tick) {
      fake_boot_ns += 1'000'000'000;
      EXPECT_EQ(find(proc.sample(), 300)->private_working_set, 0u) << c.what << ": shared with its parent";
    }
    worker.comm = c.comm_after;
    worker.start_code = c.text_after;
    worker.end_code = c.text_after == 1 ? 1 : c.text_after + 0x1000;
    ++worker.utime;
    proc.stat(300, worker);
    for (int tick = 0; tick < 12; ++tick) {
      fake_boot_ns += 1'000'000'000;
      proc.sample();
    }
    EXPECT_EQ(find(proc.sample(), 300)->private_working_set, c.expected) << c.what;
  }
}

// A write to a page shared copy-on-write gives the writer a copy of its own and leaves the
// page to its other holders alone, without moving anyone's resident size and with no fork, exec
// or end to tell: only the writer's minor page faults move. A sharer that frees the pages
// (munmap, MADV_DONTNEED) leaves them to the others too, with no fault at all: only its own
// resident size moves. The writer's or freer's relatives (parent, children, siblings forked
// alike, kept as such after an adoption) are read again within 10 s all the same, as are the
// siblings of a process that execs or ends; a bystander is not.
TEST(PrivateMemory, PagesWrittenOrLeftBySharersReadTheirRelativesAgainWithinTenSeconds) {
  enum class Event {
    ChildWritesEveryPage,
    WorkersWalkTheMastersObjects,
    SiblingEndsAfterTheParent,
    SiblingExecs,
    LastChildFreesWhatItShares
  };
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
      // The child unmaps the 200 MB it inherited, or drops them with MADV_DONTNEED.
      {"an idle parent whose child freed what they shared", Event::LastChildFreesWhatItShares, 1, 100, 200 * 1024},
      {"the sibling of a child that freed what they shared", Event::LastChildFreesWhatItShares, 2, 301, 200 * 1024},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    event_rules_alone(proc);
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
        for (uint32_t i = 0; i < c.children; ++i) {  // what each one wrote is its own
          const uint64_t written = c.children == 1 ? 51'200 : 2'000;
          children[i].minflt += written;
          set_memory(proc, 301 + i, children[i], 51'200 + 300, 300, written * 4);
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
      case Event::LastChildFreesWhatItShares:
        set_memory(proc, 300 + c.children, children[c.children - 1], 300, 300, 0);
        break;
    }
    if (c.subject == 100) set_memory(proc, 100, parent, 51'200 + 300, 300, c.clean_kb_after);
    if (c.subject == 301) set_memory(proc, 301, children[0], 51'200 + 300, 300, c.clean_kb_after);
    set_memory(proc, 400, bystander, 51'200 + 300, 300, 200 * 1024);  // unseen: no reason to read it

    EXPECT_LE(ticks_until_private(proc, c.subject, c.clean_kb_after * 1024, 0, c.what), 10) << c.what;
  }
}

// A sharer's faults and frees change its relatives' pages only where it wrote or freed pages
// they share, which its own reading tells: its private figure rose by more than its pages
// outside files did. A few faults (a stack page) are not worth a reading; faults on new memory
// and frees of its own memory, read first, read no relative again. The relatives' rollups,
// changed unseen, show nothing of it.
TEST(PrivateMemory, FaultsOnNewMemoryAndFreesOfItsOwnReadNoRelativeAgain) {
  enum class Work { AFewFaults, TouchesNewMemory, FreesItsOwnMemory };
  const struct {
    const char* what;
    Work work;
  } cases[] = {
      {"a few minor faults", Work::AFewFaults},
      {"faults on new memory", Work::TouchesNewMemory},
      {"frees memory of its own", Work::FreesItsOwnMemory},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    event_rules_alone(proc);
    StatFields parent, child, sibling;
    child.ppid = sibling.ppid = 100;
    proc.add(100, parent);
    proc.add(300, child);
    proc.add(301, sibling);
    uint64_t own = c.work == Work::FreesItsOwnMemory ? 51'200 : 0;  // pages of the child's own
    set_memory(proc, 100, parent, 51'200 + 300, 300, 0);
    set_memory(proc, 300, child, 51'200 + 300 + own, 300, own * 4);
    set_memory(proc, 301, sibling, 51'200 + 300, 300, 0);
    for (int tick = 0; tick < 8; ++tick) {  // past every refresh the forks brought
      fake_boot_ns += 1'000'000'000;
      proc.sample();
    }
    set_memory(proc, 100, parent, 51'200 + 300, 300, 200 * 1024);  // unseen
    set_memory(proc, 301, sibling, 51'200 + 300, 300, 200 * 1024);
    for (int tick = 0; tick < 12; ++tick) {
      switch (c.work) {
        case Work::AFewFaults:
          child.minflt += 5;
          proc.stat(300, child);
          break;
        case Work::TouchesNewMemory:  // 10 MB a second
          own += 2'560;
          child.minflt += 2'560;
          set_memory(proc, 300, child, 51'200 + 300 + own, 300, own * 4);
          break;
        case Work::FreesItsOwnMemory:
          own = 0;
          set_memory(proc, 300, child, 51'200 + 300, 300, 0);
          break;
      }
      fake_boot_ns += 1'000'000'000;
      const auto list = proc.sample();
      EXPECT_EQ(find(list, 100)->private_working_set, 0u) << c.what << ", tick " << tick;
      EXPECT_EQ(find(list, 301)->private_working_set, 0u) << c.what << ", tick " << tick;
      EXPECT_EQ(find(list, 300)->private_working_set, own * page) << c.what << ", tick " << tick;
    }
  }
}

// A pool's master and 200 workers share their pages; one worker execs: every other one may
// own pages it shared with that one, and is read again, but a few a tick, the master first
// (the walk goes in PID order). Each rollup changed unseen shows when it is read.
TEST(PrivateMemory, RelativesAreReadAgainAFewATick) {
  constexpr uint32_t workers = 200;
  FakeProc proc;
  event_rules_alone(proc);
  StatFields master;
  std::vector<StatFields> worker(workers);
  proc.add(100, master);
  set_memory(proc, 100, master, 51'200 + 300, 300, 0);
  for (uint32_t i = 0; i < workers; ++i) {
    worker[i].ppid = 100;
    proc.add(1000 + i, worker[i]);
    set_memory(proc, 1000 + i, worker[i], 51'200 + 300, 300, 0);
  }
  for (int tick = 0; tick < 8; ++tick) {  // past every refresh the forks brought
    fake_boot_ns += 1'000'000'000;
    proc.sample();
  }
  worker[0].comm = "armprog";
  worker[0].start_code = 0x500000;
  proc.stat(1000, worker[0]);
  set_memory(proc, 100, master, 51'200 + 300, 300, 4);
  for (uint32_t i = 1; i < workers; ++i) set_memory(proc, 1000 + i, worker[i], 51'200 + 300, 300, 4);
  std::vector<bool> read(workers + 1, false);  // the master last
  int master_read_at = 0;
  for (int tick = 1; tick <= 12; ++tick) {
    fake_boot_ns += 1'000'000'000;
    size_t now = 0;
    for (const ProcessInfo& p : proc.sample()) {
      const size_t at = p.pid == 100 ? workers : p.pid >= 1001 && p.pid < 1000 + workers ? p.pid - 1000 : read.size();
      if (at == read.size() || read[at] || p.private_working_set != 4096u) continue;
      read[at] = true;
      ++now;
      if (p.pid == 100) master_read_at = tick;
    }
    EXPECT_LE(now, proc.sampler.sharing.relative_refreshes_per_tick) << "tick " << tick;
  }
  EXPECT_GE(master_read_at, 1);
  EXPECT_LE(master_read_at, 10);
}

// Where this user may not read a rollup, the pages shared copy-on-write count in every sharer
// by statm: a process forked from a known parent (and not exec'd since) and that parent have an
// unknown private memory, from the tick the child shows. One that merely might share (its
// parent unknown when first seen) or that exec'd keeps statm's figure, exact for it, and so does
// the parent once its child has ended.
TEST(PrivateMemory, RefusedRollupOfProcessesSharingPagesIsUnknown) {
  FakeProc proc;
  StatFields parent, child, grandchild, presumed, program;
  child.ppid = 100;
  grandchild.ppid = 300;
  grandchild.start_code = 0x700000;  // it exec'd
  presumed.ppid = 77;                // not known
  presumed.start_code = 0x800000;    // and of no living process's image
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
