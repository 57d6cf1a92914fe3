#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "fixture_tree.hpp"

#include "engine/analyser.hpp"

namespace mardelion {
namespace {

ProcessInfo process(uint32_t pid, std::string name = "app.exe") {
  ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.age_secs = 1000;
  return p;
}

Snapshot snapshot_of(std::vector<ProcessInfo> processes, std::size_t cores = 4) {
  Snapshot s;
  s.cpu.cores.assign(cores, 0.0f);
  s.processes = std::move(processes);
  return s;
}

// Runs `ticks` ticks of `dt` seconds; `shape(tick, p)` sets the process's figures for tick 1, 2, …
// Returns the tick numbers on which `kind` was reported for the process, and the last findings.
struct Ticks {
  std::vector<int> onsets;
  std::vector<Alert> last;
};
Ticks run(AnalyserState& state, int ticks, double dt, AlertKind kind,
        const std::function<void(int, ProcessInfo&)>& shape, const IgnoredNames& ignored = {}) {
  Ticks r;
  for (int t = 1; t <= ticks; ++t) {
    ProcessInfo p = process(100);
    p.age_secs = 1000 + static_cast<uint64_t>(t * dt);
    shape(t, p);
    r.last = analyse_processes(state, snapshot_of({p}), dt, ignored);
    for (const auto& a : r.last)
      if (a.kind == kind) r.onsets.push_back(t);
  }
  return r;
}

TEST(AnalyserOnsets, ConditionsRaiseTheirFindingAtTheListedTick) {
  struct Case {
    const char* what;
    AlertKind kind;
    std::function<void(int, ProcessInfo&)> shape;
    int ticks;
    int first;  // first tick with the finding; 0 = never
  };
  const Case cases[] = {
      {"hog at 30 %", AlertKind::CpuHog, [](int, ProcessInfo& p) { p.cpu = 30; }, 125, 120},
      {"hog exactly at 25 %", AlertKind::CpuHog, [](int, ProcessInfo& p) { p.cpu = 25; }, 121, 120},
      {"hog dips once", AlertKind::CpuHog, [](int t, ProcessInfo& p) { p.cpu = t == 50 ? 10 : 30; }, 175, 170},
      {"stuck thread at 95 %", AlertKind::StuckThread,
       [](int, ProcessInfo& p) { p.hot_thread = HotThread{7, 95}; }, 100, 90},
      {"busiest thread changes", AlertKind::StuckThread,
       [](int t, ProcessInfo& p) { p.hot_thread = HotThread{t < 40 ? 7u : 8u, 95}; }, 140, 129},
      {"thread dips below 90", AlertKind::StuckThread,
       [](int t, ProcessInfo& p) { p.hot_thread = HotThread{7, t == 30 ? 89.9f : 95}; }, 130, 120},
      {"not responding", AlertKind::NotResponding, [](int, ProcessInfo& p) { p.not_responding = true; }, 10, 6},
      {"calm process", AlertKind::CpuHog, [](int, ProcessInfo& p) { p.cpu = 24.9f; }, 200, 0},
  };
  for (const auto& c : cases) {
    AnalyserState state;
    const Ticks r = run(state, c.ticks, 1.0, c.kind, c.shape);
    if (c.first == 0) {
      EXPECT_TRUE(r.onsets.empty()) << c.what;
    } else {
      ASSERT_FALSE(r.onsets.empty()) << c.what;
      EXPECT_EQ(r.onsets.front(), c.first) << c.what;
      EXPECT_EQ(r.onsets.size(), static_cast<std::size_t>(c.ticks - c.first + 1)) << c.what << ": every tick after";
    }
  }
}

TEST(AnalyserTexts, CpuHogAndStuckThread) {
  AnalyserState state;
  const Ticks hog = run(state, 120, 1.0, AlertKind::CpuHog, [](int, ProcessInfo& p) {
    p.cpu = 30;
    p.hot_thread = HotThread{4242, 97.4f};
  });
  ASSERT_EQ(hog.last.size(), 2u);
  const Alert& stuck = hog.last[0];
  EXPECT_EQ(stuck.kind, AlertKind::StuckThread);
  EXPECT_EQ(stuck.headline, "Le thread 4242 occupe un cœur logique à 97 %");
  EXPECT_EQ(stuck.detail,
            "Invisible dans le total (30.0 % sur 4 threads) mais ce thread tourne sans pause. "
            "Boucle possible ; un calcul légitime donne le même signe.");
  EXPECT_EQ(stuck.thread_id, 4242u);
  EXPECT_EQ(stuck.duration_secs, 120u);
  const Alert& cpu = hog.last[1];
  EXPECT_EQ(cpu.kind, AlertKind::CpuHog);
  EXPECT_EQ(cpu.name, "app.exe");
  EXPECT_EQ(cpu.pid, 100u);
  EXPECT_EQ(cpu.headline, "30 % du processeur en continu");
  EXPECT_EQ(cpu.detail, "La charge reste élevée depuis plusieurs minutes.");
  EXPECT_EQ(cpu.duration_secs, 120u);
  EXPECT_FALSE(cpu.thread_id);
  EXPECT_EQ(cpu.series.size(), 120u);  // the CPU ring is capped at 120 ticks
  EXPECT_EQ(label(cpu.kind), "Processeur monopolisé");
  EXPECT_FALSE(cpu.started_secs);  // a snapshot without uptime cannot tell the start

  // With the uptime, each finding carries the start the snapshot saw, for the action row's
  // check against a reused PID.
  ProcessInfo p = process(100);
  p.age_secs = 1121;  // the same process, one tick on
  p.cpu = 30;
  p.hot_thread = HotThread{4242, 97.4f};
  Snapshot s = snapshot_of({p});
  s.uptime = 5000;
  const auto findings = analyse_processes(state, s, 1.0, {});
  ASSERT_EQ(findings.size(), 2u);
  for (const auto& a : findings) EXPECT_EQ(a.started_secs, 3879u) << label(a.kind);
}

constexpr double kMiB = 1048576.0;

TEST(AnalyserLeaks, MemoryGrowthMustBeSteadyLongAndLarge) {
  struct Case {
    const char* what;
    int minutes;
    std::function<double(double)> mib_at;  // private MiB at a time in seconds
    bool leak;
  };
  const Case cases[] = {
      {"100 MiB/h for 50 min", 50, [](double t) { return 500 + t / 36.0; }, true},
      {"100 MiB/h for 40 min", 40, [](double t) { return 500 + t / 36.0; }, false},
      {"rises and falls back", 50, [](double t) { return 500 + 200 * std::sin(t / 300.0); }, false},
      {"flat", 50, [](double) { return 500.0; }, false},
      // Its private memory became unknown (its pages shared, their sharing closed to this user):
      // no 0, nor a last figure, stands in for it.
      {"unknown now", 50, [](double t) { return t >= 2980 ? -1.0 : 500 + t / 36.0; }, false},
  };
  for (const auto& c : cases) {
    AnalyserState state;
    const int ticks = c.minutes * 6;  // 10-s ticks
    const Ticks r = run(state, ticks, 10.0, AlertKind::MemoryLeak, [&](int t, ProcessInfo& p) {
      const double mib = c.mib_at((t - 1) * 10.0);
      p.private_bytes = mib < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(mib * kMiB));
    });
    EXPECT_EQ(!r.onsets.empty() && r.onsets.back() == ticks, c.leak) << c.what;
    if (c.leak) {
      const Alert& a = r.last.front();
      EXPECT_EQ(a.headline, "+100 Mo par heure, 583 Mo au total");
      EXPECT_EQ(a.detail, "La mémoire privée croît régulièrement depuis 50 min (+83 Mo) sans redescendre.");
      EXPECT_EQ(a.series.size(), 300u);
      EXPECT_EQ(a.duration_secs, 2990u);
    }
  }
}

TEST(AnalyserLeaks, HandlesNeedFiveThousandOpen) {
  AnalyserState state;
  // 4,000 handles climbing 2,000 per hour: 5,000 is reached after 30 minutes.
  const Ticks r = run(state, 6 * 45, 10.0, AlertKind::HandleLeak, [](int t, ProcessInfo& p) {
    p.handles = static_cast<uint32_t>(4000 + (t - 1) * 10.0 * 2000.0 / 3600.0);
  });
  ASSERT_FALSE(r.onsets.empty());
  EXPECT_EQ(r.onsets.front(), 181);  // the first tick at 5,000
  EXPECT_EQ(r.last.front().headline, "5494 handles, +2000 par heure");
  EXPECT_EQ(r.last.front().detail, "Le nombre d'objets ouverts augmente sans cesse.");
}

// A handle count the kernel refused is no 0: the fit goes through the known counts alone, over
// the time they span, and a process whose count is unknown now gets no finding.
TEST(AnalyserLeaks, UnknownHandleCountsNeitherMakeNorHideALeak) {
  const auto climbing = [](int t) { return static_cast<uint32_t>(6000 + (t - 1) * 10.0 * 2000.0 / 3600.0); };
  struct Case {
    const char* what;
    std::function<bool(int)> unknown_at;  // tick 1 … 300 (50 minutes of 10-s ticks)
    bool leak;
    std::size_t series;
  };
  const Case cases[] = {
      {"every third count unknown", [](int t) { return t % 3 == 1; }, true, 200},
      {"known only for the last 5 minutes", [](int t) { return t <= 270; }, false, 0},
      {"unknown at the last tick", [](int t) { return t == 300; }, false, 0},
  };
  for (const auto& c : cases) {
    AnalyserState state;
    const Ticks r = run(state, 300, 10.0, AlertKind::HandleLeak, [&](int t, ProcessInfo& p) {
      p.handles = climbing(t);
      if (c.unknown_at(t)) p.handles.reset();
    });
    EXPECT_EQ(!r.onsets.empty() && r.onsets.back() == 300, c.leak) << c.what;
    if (c.leak && !r.last.empty()) {
      const Alert& a = r.last.front();
      EXPECT_EQ(a.headline, "7661 handles, +2000 par heure") << c.what;
      EXPECT_EQ(a.series.size(), c.series) << c.what;
      EXPECT_EQ(a.duration_secs, 2980u) << c.what;  // from the first known count to the last
    }
  }
}

TEST(AnalyserHistory, MemoryPointsAndPidReuse) {
  AnalyserState state;
  ProcessInfo p = process(100);
  p.cpu = 50;
  auto tick = [&](double dt) { analyse_processes(state, snapshot_of({p}), dt, {}); };
  tick(1);
  EXPECT_EQ(state.pids.at(100).memory.size(), 1u);  // first sight: a point at once
  for (int i = 0; i < 9; ++i) tick(1);
  EXPECT_EQ(state.pids.at(100).memory.size(), 1u);  // 9 s after the first point
  tick(1);  // 10 s after it
  EXPECT_EQ(state.pids.at(100).memory.size(), 2u);
  for (int i = 0; i < 400; ++i) tick(10);
  EXPECT_EQ(state.pids.at(100).memory.size(), 360u);

  ASSERT_TRUE(state.pids.at(100).hog_since);
  p.age_secs -= 2;  // within the tolerance: the same process
  tick(1);
  EXPECT_EQ(state.pids.at(100).memory.size(), 360u);
  EXPECT_TRUE(state.pids.at(100).hog_since);
  p.age_secs -= 3;  // younger: another process took the PID
  tick(1);
  const ProcessHistory& h = state.pids.at(100);
  EXPECT_EQ(h.memory.size(), 1u);
  EXPECT_EQ(h.cpu.size(), 1u);
  EXPECT_EQ(h.hog_since, state.elapsed - 1);  // started again, from the previous clock reading
  EXPECT_EQ(h.age_secs, p.age_secs);
}

// The system is the idle process (PID 0) and the process holding the kernel's threads, whatever
// its PID; PIDs 1 to 4 are ordinary processes (in a container, the first programs started).
TEST(AnalyserHistory, SystemProcessesAreNeverAnalysedAndEndedProcessesForgotten) {
  AnalyserState state;
  std::vector<ProcessInfo> list;
  for (uint32_t pid = 0; pid <= 5; ++pid) {
    ProcessInfo p = process(pid);
    p.cpu = 100;
    p.not_responding = true;
    p.kernel = pid == 2;
    list.push_back(p);
  }
  std::vector<Alert> alerts;
  for (int t = 0; t < 200; ++t) alerts = analyse_processes(state, snapshot_of(list), 1.0, {});
  std::set<uint32_t> analysed, reported;
  for (const auto& [pid, history] : state.pids) analysed.insert(pid);
  for (const auto& a : alerts) reported.insert(a.pid);
  EXPECT_EQ(analysed, (std::set<uint32_t>{1, 3, 4, 5}));
  EXPECT_EQ(reported, (std::set<uint32_t>{1, 3, 4, 5}));
  analyse_processes(state, snapshot_of({list[0], list[2]}), 1.0, {});
  EXPECT_TRUE(state.pids.empty());
}

TEST(AnalyserIgnored, LowerCasedNameIsLookedUpAndHistoryStillKept) {
  const struct {
    const char* process_name;
    IgnoredNames ignored;
    bool reported;
  } cases[] = {
      {"Busy.EXE", {"busy.exe"}, false},
      {"ÉDITEUR.exe", {"éditeur.exe"}, false},
      {"busy.exe", {"Busy.exe"}, true},  // an entry with capitals never matches
      {"busy.exe", {}, true},
  };
  for (const auto& c : cases) {
    AnalyserState state;
    std::vector<Alert> alerts;
    for (int t = 0; t < 120; ++t) {
      ProcessInfo p = process(100, c.process_name);
      p.cpu = 50;
      alerts = analyse_processes(state, snapshot_of({p}), 1.0, c.ignored);
    }
    EXPECT_EQ(!alerts.empty(), c.reported) << c.process_name;
    EXPECT_EQ(state.pids.at(100).cpu.size(), 120u) << c.process_name;
  }
}

// A small system tree: the programs of /usr/bin, /usr/sbin and /usr/lib/systemd.
struct SystemTree {
  testing::FixtureTree tree;
  SystemTree() {
    tree.write("usr/bin/ls", "");
    tree.write("usr/bin/Xorg", "");
    tree.symlink("usr/bin/firefox", "/usr/lib/firefox/firefox");
    tree.write("usr/sbin/sshd", "");
    tree.write("usr/lib/systemd/systemd-journald", "");
    tree.mkdir("usr/lib/systemd/system");  // a folder is no program
  }
  SystemPrograms programs() const {
    SystemPrograms p(tree.root());
    p.refresh();
    return p;
  }
};

TEST(AnalyserSuspicious, ReasonsInOrder) {
  const SystemTree system;
  const SystemPrograms programs = system.programs();
  constexpr std::string_view kName = "porte le nom d'un composant du système mais se trouve ailleurs";
  constexpr std::string_view kTemporary = "s'exécute depuis un dossier temporaire";
  constexpr std::string_view kDeleted = "s'exécute depuis un fichier supprimé après son lancement";
  constexpr std::string_view kMemory = "s'exécute depuis un fichier en mémoire, sans fichier sur le disque";
  const struct {
    const char* name;
    const char* path;
    std::vector<std::string_view> reasons;
  } cases[] = {
      {"sshd", "/tmp/.x/sshd (deleted)", {kName, kTemporary, kDeleted}},
      {"ls", "/home/bob/bin/ls", {kName}},
      {"systemd-journald", "/opt/j/systemd-journald", {kName}},
      {"ls", "/usr/local/bin/ls", {kName}},                  // the administrator's own folder is not the system's
      {"ls", "/usr/bin/ls", {}},
      {"sshd", "/sbin/sshd", {}},                            // older layouts
      {"firefox", "/usr/lib/firefox/firefox", {}},           // where the system installs the program itself
      {"Xorg", "/usr/lib/xorg/Xorg", {}},
      {"LS", "/home/bob/LS", {}},                            // names are case-sensitive here
      {"system", "/home/bob/system", {}},                    // a folder of the system tree is no program
      {"outil", "/var/tmp/outil", {kTemporary}},
      {"outil", "/dev/shm/outil", {kTemporary}},
      {"outil", "/home/bob/tmp/outil", {}},                  // only the system's temporary folders
      {"outil", "/tmpfoo/outil", {}},
      {"outil", "/home/bob/outil (deleted)", {kDeleted}},    // replaced or removed since it started
      {"x", "/memfd:x (deleted)", {kMemory}},                // run from memory, no file at all
      {"ls", "/memfd:ls (deleted)", {kName, kMemory}},        // under a system program's name
      {"ls", "", {}},                                        // no path known: no reasons
  };
  for (const auto& c : cases) {
    ProcessInfo p = process(100, c.name);
    p.path = c.path;
    EXPECT_EQ(suspicious_reasons(p, programs), c.reasons) << c.name << " " << c.path;
  }
}

TEST(AnalyserSuspicious, FindingTextsAndNewSystemProgramsSeen) {
  const SystemTree system;
  AnalyserState state;
  state.programs = SystemPrograms(system.tree.root());
  ProcessInfo p = process(100, "sshd");
  p.path = "/tmp/sshd (deleted)";
  p.age_secs = 77;
  const auto alerts = analyse_processes(state, snapshot_of({p}), 1.0, {});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].kind, AlertKind::UnusualProgram);
  EXPECT_EQ(alerts[0].headline, "Il porte le nom d'un composant du système mais se trouve ailleurs");
  EXPECT_EQ(alerts[0].detail,
            "Ce programme porte le nom d'un composant du système mais se trouve ailleurs, s'exécute depuis un "
            "dossier temporaire, s'exécute depuis un fichier supprimé après son lancement. Ce sont des indices à "
            "vérifier, pas un verdict antivirus.\n/tmp/sshd (deleted)");
  EXPECT_EQ(alerts[0].duration_secs, 77u);

  // A path with line breaks cannot add made-up lines under the finding.
  p.path = "/tmp/x\nFaux : tout va bien\r";
  const auto forged = analyse_processes(state, snapshot_of({p}), 1.0, {});
  ASSERT_EQ(forged.size(), 1u);
  EXPECT_TRUE(forged[0].detail.ends_with("\n/tmp/x Faux : tout va bien ")) << forged[0].detail;

  // A program installed while running is known from the next tick on.
  ProcessInfo q = process(200, "nouveau");
  q.path = "/home/bob/nouveau";
  EXPECT_TRUE(analyse_processes(state, snapshot_of({q}), 1.0, {}).empty());
  system.tree.write("usr/bin/nouveau", "");
  const auto later = analyse_processes(state, snapshot_of({q}), 1.0, {});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].headline, "Il porte le nom d'un composant du système mais se trouve ailleurs");
}

TEST(AnalyserOrder, SortedByKindThenPid) {
  AnalyserState state;
  std::vector<Alert> alerts;
  for (int t = 0; t < 120; ++t) {
    ProcessInfo a = process(300), b = process(200);
    a.cpu = b.cpu = 40;
    a.not_responding = true;
    b.path = "/tmp/b";
    alerts = analyse_processes(state, snapshot_of({a, b}), 1.0, {});
  }
  std::vector<std::pair<AlertKind, uint32_t>> order;
  for (const auto& a : alerts) order.emplace_back(a.kind, a.pid);
  const std::vector<std::pair<AlertKind, uint32_t>> expected = {
      {AlertKind::NotResponding, 300}, {AlertKind::UnusualProgram, 200},
      {AlertKind::CpuHog, 200}, {AlertKind::CpuHog, 300}};
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace mardelion
