// Process actions against real processes that the test starts, then kills and reaps.

#include <dirent.h>
#include <sys/syscall.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "actions/memory_dump.hpp"
#include "actions/priority_rights.hpp"
#include "actions/process_actions.hpp"
#include "actions/shell_execute.hpp"
#include "actions_spawned_child.hpp"
#include "engine/collector.hpp"
#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "platform/clock.hpp"
#include "platform/process_control.hpp"
#include "platform/temp_folder.hpp"
#include "process/process_sampler.hpp"

namespace mardelion {
namespace {

using testing::EnvOverride;
using testing::eventually;
using testing::OwnedProcess;
using testing::spawn_shell;

constexpr const char* kBusyLoop = "while :; do :; done";

uint64_t start_secs(pid_t pid) {
  return testing::start_ticks(pid) / static_cast<uint64_t>(platform::clock_ticks_per_second());
}

// The target as a fresh snapshot would give it.
ProcessTarget seen(pid_t pid) { return ProcessTarget{static_cast<uint32_t>(pid), start_secs(pid)}; }

// The same PID, but as a snapshot that saw a process started 30 s earlier: its PID is reused.
ProcessTarget seen_before_reuse(pid_t pid) {
  return ProcessTarget{static_cast<uint32_t>(pid), start_secs(pid) >= 30 ? start_secs(pid) - 30 : start_secs(pid) + 30};
}

// A snapshot listing these live processes as the collector would: PIDs, parents and ages.
Snapshot snapshot_of(std::initializer_list<pid_t> pids) {
  Snapshot snapshot;
  snapshot.uptime = platform::boottime_ns() / 1'000'000'000;
  for (const pid_t pid : pids) {
    ProcessInfo p;
    p.pid = static_cast<uint32_t>(pid);
    p.parent_pid = static_cast<uint32_t>(testing::parent_of(pid));
    p.age_secs = snapshot.uptime - start_secs(pid);
    snapshot.processes.push_back(p);
  }
  return snapshot;
}

int nice_of_pid(pid_t pid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

bool cpu_moves(pid_t pid, std::chrono::milliseconds during) {
  const uint64_t before = testing::cpu_ticks(pid);
  std::this_thread::sleep_for(during);
  return testing::cpu_ticks(pid) > before;
}

// Started again with this variable set, the test program only sleeps in four threads: a
// multi-threaded child that needs nothing beyond this binary.
constexpr const char* kSleeperVariable = "MARDELION_TEST_SLEEPING_THREADS";
const bool kIsSleeperChild = [] {
  if (!std::getenv(kSleeperVariable)) return false;
  for (int i = 0; i < 3; ++i) std::thread([] { ::sleep(300); }).detach();
  ::sleep(300);
  ::_exit(0);
}();

// Started again with this one, its main thread exits while a second thread sleeps on: a live
// process whose own stat reads 'Z' like a zombie's.
constexpr const char* kMainThreadExitsVariable = "MARDELION_TEST_MAIN_THREAD_EXITS";
const bool kIsMainThreadExitsChild = [] {
  if (!std::getenv(kMainThreadExitsVariable)) return false;
  std::thread([] { ::sleep(300); }).detach();
  ::syscall(SYS_exit, 0);  // this thread only, unseen by the libraries
  return true;
}();

// This test program started again with `variable` set.
OwnedProcess spawn_self(const char* variable) {
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) variables.emplace_back(*e);
  variables.push_back(fmt::format("{}=1", variable));
  std::vector<char*> env;
  for (auto& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()) != 0) throw std::runtime_error("posix_spawn failed");
  return OwnedProcess(pid);
}

OwnedProcess spawn_threads() {
  OwnedProcess child = spawn_self(kSleeperVariable);
  const bool started = eventually([&] {
    return platform::list_threads(platform::SystemRoots{}, static_cast<uint32_t>(child.pid())).size() == 4;
  });
  EXPECT_TRUE(started);
  return child;
}

TEST(ActionsLive, EndsATreeOfThreeChildrenFirst) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // orphaned grandchildren come back to us to be reaped
  OwnedProcess root = spawn_shell("sleep 300 & sleep 300 & wait");
  std::vector<pid_t> children;
  ASSERT_TRUE(eventually([&] {
    children.clear();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (testing::parent_of(pid) == root.pid() && testing::process_state(pid) != 'Z') children.push_back(pid);
    }
    return children.size() == 2;
  }));
  std::vector<OwnedProcess> owned;
  for (const pid_t c : children) owned.emplace_back(c);

  const Snapshot snapshot = snapshot_of({root.pid(), children[0], children[1]});
  const auto ended = terminate_tree(snapshot, static_cast<uint32_t>(root.pid()));
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, 3u);
  for (const pid_t pid : {root.pid(), children[0], children[1]})
    EXPECT_TRUE(eventually([&] { return testing::has_ended(pid); })) << pid;
}

// A zombie child of ours: every action on it says it has ended already and names us as the
// parent that has not collected it (the system itself accepts a signal, a priority or an
// affinity for a zombie and does nothing with it); the sampler shows it as ended.
TEST(ActionsLive, ZombieIsReportedAsEndedWithTheParentThatKeepsIt) {
  OwnedProcess child = spawn_shell("exit 0");  // never waited for until the test ends
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'Z'; }));
  const std::string us = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::string expected =
      fmt::format("sh s'est déjà terminé ; son parent {} (PID {}) ne l'a pas encore recueilli", us, ::getpid());
  const ProcessTarget target = seen(child.pid());
  const struct {
    const char* action;
    Status outcome;
  } actions[] = {
      {"Terminer", terminate_process(target)},
      {"Suspendre", set_process_suspended(target, true)},
      {"Reprendre", set_process_suspended(target, false)},
      {"Priorité", set_priority(target, PriorityLevel::BelowNormal)},
      {"Affinité", set_affinity(target, 1)},
      {"efficacité activée", set_efficiency_mode(target, true)},
      {"efficacité désactivée", set_efficiency_mode(target, false)},
      {"Suspendre ce thread", set_process_thread_suspended(target, target.pid, true)},
  };
  for (const auto& a : actions) {
    if (a.outcome.ok()) {
      ADD_FAILURE() << a.action << " reported success";
      continue;
    }
    EXPECT_EQ(a.outcome.error(), expected) << a.action;
  }
  // The submenus read nothing for it: no level ticked, the text in place of the boxes.
  EXPECT_EQ(get_priority(target), PriorityLevel::Unknown);
  EXPECT_EQ(get_affinity(target).error(), expected);
  EXPECT_EQ(testing::process_state(child.pid()), 'Z') << "still waiting for us";

  const uint32_t pid = static_cast<uint32_t>(child.pid());
  const auto tree = terminate_tree(snapshot_of({child.pid()}), pid);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error(), fmt::format("PID {} : {}", pid, expected));

  ProcessSampler sampler;
  const auto list = sample_processes(sampler, {}, 1.0, 1);
  const auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& q) { return q.pid == pid; });
  ASSERT_NE(it, list.end());
  EXPECT_TRUE(it->zombie);
}

// A tree whose child is a zombie ends whole: ending its parent hands the zombie to a process
// that collects it (here this test, the subreaper).
TEST(ActionsLive, TreeWithAZombieChildEndsWhole) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  OwnedProcess root = spawn_shell("true & exec sleep 300");
  pid_t zombie = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (testing::parent_of(pid) == root.pid() && testing::process_state(pid) == 'Z') zombie = pid;
    }
    return zombie != 0 && testing::process_state(root.pid()) == 'S';
  }));
  OwnedProcess owned_zombie(zombie);
  const Snapshot snapshot = snapshot_of({root.pid(), zombie});
  const auto ended = terminate_tree(snapshot, static_cast<uint32_t>(root.pid()));
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, 2u);
  EXPECT_TRUE(eventually([&] { return testing::has_ended(root.pid()); }));
}

// Its main thread exited, another runs: not a zombie, and ending it ends it.
TEST(ActionsLive, ProcessWhoseMainThreadExitedIsNoZombie) {
  OwnedProcess child = spawn_self(kMainThreadExitsVariable);
  ASSERT_TRUE(eventually([&] {
    return testing::process_state(child.pid()) == 'Z' &&
           platform::list_threads(platform::SystemRoots{}, static_cast<uint32_t>(child.pid())).size() == 2;
  }));
  ProcessSampler sampler;
  const auto list = sample_processes(sampler, {}, 1.0, 1);
  const auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& q) { return q.pid == uint32_t(child.pid()); });
  ASSERT_NE(it, list.end());
  EXPECT_FALSE(it->zombie);
  const Status ended = terminate_process(seen(child.pid()));
  EXPECT_TRUE(ended.ok()) << ended.error();
  EXPECT_TRUE(eventually([&] {
    return platform::list_threads(platform::SystemRoots{}, static_cast<uint32_t>(child.pid())).size() <= 1;
  }));
}

TEST(ActionsLive, ReusedPidIsLeftUntouchedByEveryAction) {
  OwnedProcess child = spawn_shell("exec sleep 300");
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'S'; }));
  const ProcessTarget stale = seen_before_reuse(child.pid());
  const std::string gone = process_gone_text(static_cast<uint32_t>(child.pid()));
  const int nice_before = nice_of_pid(child.pid());
  testing::FixtureTree tmp;
  EnvOverride cache("XDG_CACHE_HOME", tmp.root().string());

  EXPECT_EQ(terminate_process(stale).error(), gone);
  EXPECT_EQ(set_process_suspended(stale, true).error(), gone);
  EXPECT_EQ(set_priority(stale, PriorityLevel::Idle).error(), gone);
  EXPECT_EQ(set_affinity(stale, 1).error(), gone);
  EXPECT_EQ(set_efficiency_mode(stale, true).error(), gone);
  EXPECT_EQ(get_affinity(stale).error(), gone);
  EXPECT_EQ(get_priority(stale), PriorityLevel::Unknown);
  EXPECT_EQ(write_memory_dump(stale, "sleep").error(), gone);

  EXPECT_EQ(testing::process_state(child.pid()), 'S');
  EXPECT_EQ(nice_of_pid(child.pid()), nice_before);
  EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_OTHER);
  EXPECT_FALSE(std::filesystem::exists(tmp.root() / "mardelion/tmp") &&
               !std::filesystem::is_empty(tmp.root() / "mardelion/tmp"));

  // The same process, seen at its real start, is ended.
  ASSERT_TRUE(terminate_process(seen(child.pid())).ok());
  EXPECT_TRUE(eventually([&] { return testing::has_ended(child.pid()); }));
}

TEST(ActionsLive, TargetsTakenFromTheCollectorsSnapshotMatchTheirProcess) {
  // The snapshot's uptime and ages come from the sampler's clocks; the check reads /proc.
  // Both must agree, or every action on a listed process would be refused.
  OwnedProcess root = spawn_shell("exec sleep 301");
  ASSERT_TRUE(eventually([&] { return testing::process_state(root.pid()) == 'S'; }));
  const auto collector = make_system_collector();
  const Snapshot snapshot = collector->sample().snapshot;
  const ProcessInfo* listed = nullptr;
  for (const auto& p : snapshot.processes)
    if (p.pid == static_cast<uint32_t>(root.pid())) listed = &p;
  ASSERT_NE(listed, nullptr);

  ProcessInfo older = *listed;
  older.age_secs += 30;  // as if the snapshot had listed an earlier owner of the PID
  EXPECT_EQ(terminate_process(target_of(snapshot, older)).error(), process_gone_text(listed->pid));
  EXPECT_EQ(testing::process_state(root.pid()), 'S');

  const auto ended = terminate_tree(snapshot, listed->pid);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(*ended, 1u);
  EXPECT_TRUE(eventually([&] { return testing::has_ended(root.pid()); }));
}

TEST(ActionsLive, SuspendAndResumeABusyLoop) {
  OwnedProcess child = spawn_shell(kBusyLoop);
  ASSERT_TRUE(eventually([&] { return testing::cpu_ticks(child.pid()) > 0; }));
  ASSERT_TRUE(set_process_suspended(seen(child.pid()), true).ok());
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'T'; }));
  EXPECT_FALSE(cpu_moves(child.pid(), std::chrono::milliseconds(300)));
  ASSERT_TRUE(set_process_suspended(seen(child.pid()), false).ok());
  EXPECT_TRUE(eventually([&] { return cpu_moves(child.pid(), std::chrono::milliseconds(100)); }));
}

TEST(ActionsLive, SuspendAndResumeOneThreadCountsHolds) {
  OwnedProcess child = spawn_shell(kBusyLoop);
  ASSERT_TRUE(eventually([&] { return testing::cpu_ticks(child.pid()) > 0; }));
  const auto tid = static_cast<uint32_t>(child.pid());  // its only thread
  const auto held = set_thread_suspended(tid, true);
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_TRUE(set_thread_suspended(tid, true).ok());  // suspended twice: two resumes needed
  EXPECT_FALSE(cpu_moves(child.pid(), std::chrono::milliseconds(300)));
  ASSERT_TRUE(set_thread_suspended(tid, false).ok());
  EXPECT_FALSE(cpu_moves(child.pid(), std::chrono::milliseconds(300)));
  ASSERT_TRUE(set_thread_suspended(tid, false).ok());
  EXPECT_TRUE(eventually([&] { return cpu_moves(child.pid(), std::chrono::milliseconds(100)); }));
  EXPECT_FALSE(set_thread_suspended(tid, false).ok());  // no longer held by us
}

TEST(ActionsLive, ThreadOfAFindingOnlyWhileItsProcessIsTheOneSeen) {
  OwnedProcess child = spawn_shell(kBusyLoop);
  OwnedProcess other = spawn_shell(kBusyLoop);
  ASSERT_TRUE(eventually([&] { return testing::cpu_ticks(child.pid()) > 0 && testing::cpu_ticks(other.pid()) > 0; }));
  const auto tid = static_cast<uint32_t>(child.pid());

  // The process under that PID started later than the one seen: nothing is touched.
  auto refused = set_process_thread_suspended(seen_before_reuse(child.pid()), tid, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("n'existe plus"), std::string::npos) << refused.error();
  // A thread that is not one of the process's threads.
  refused = set_process_thread_suspended(seen(child.pid()), static_cast<uint32_t>(other.pid()), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("n'appartient plus"), std::string::npos) << refused.error();
  // One of this program's own threads, whatever process is named.
  refused = set_process_thread_suspended(seen(::getpid()), static_cast<uint32_t>(::gettid()), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(eventually([&] { return cpu_moves(other.pid(), std::chrono::milliseconds(100)); }));

  ASSERT_TRUE(set_process_thread_suspended(seen(child.pid()), tid, true).ok());
  EXPECT_FALSE(cpu_moves(child.pid(), std::chrono::milliseconds(300)));
  ASSERT_TRUE(set_process_thread_suspended(seen(child.pid()), tid, false).ok());
  EXPECT_TRUE(eventually([&] { return cpu_moves(child.pid(), std::chrono::milliseconds(100)); }));
}

TEST(ActionsLive, HeldThreadThatIsKilledDoesNotBlockLaterHolds) {
  OwnedProcess first = spawn_shell(kBusyLoop);
  ASSERT_TRUE(eventually([&] { return testing::cpu_ticks(first.pid()) > 0; }));
  ASSERT_TRUE(set_thread_suspended(static_cast<uint32_t>(first.pid()), true).ok());
  ASSERT_TRUE(terminate_process(seen(first.pid())).ok());
  EXPECT_TRUE(eventually([&] { return testing::has_ended(first.pid()); }));

  OwnedProcess second = spawn_shell(kBusyLoop);
  ASSERT_TRUE(eventually([&] { return testing::cpu_ticks(second.pid()) > 0; }));
  ASSERT_TRUE(set_thread_suspended(static_cast<uint32_t>(second.pid()), true).ok());
  EXPECT_TRUE(set_thread_suspended(static_cast<uint32_t>(second.pid()), false).ok());
}

TEST(ActionsLive, RefusesToSuspendItself) {
  const auto self = static_cast<uint32_t>(::getpid());
  const auto status = set_process_suspended({self, start_secs(::getpid())}, true);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("rien ne pourrait le reprendre"), std::string::npos);
  EXPECT_FALSE(set_thread_suspended(self, true).ok());
  EXPECT_FALSE(set_thread_suspended(static_cast<uint32_t>(::gettid()), true).ok());
  std::thread worker([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  // Any thread of ours, not only the calling one.
  for (const uint32_t tid : platform::list_threads(platform::SystemRoots{}, self))
    EXPECT_FALSE(set_thread_suspended(tid, true).ok()) << tid;
  worker.join();
  EXPECT_EQ(testing::process_state(::getpid()), 'R');
}

TEST(ActionsLive, PriorityReachesEveryThread) {
  OwnedProcess child = spawn_threads();
  const auto tids = platform::list_threads(platform::SystemRoots{}, static_cast<uint32_t>(child.pid()));
  const ProcessTarget target = seen(child.pid());
  ASSERT_TRUE(set_priority(target, PriorityLevel::BelowNormal).ok());
  for (const uint32_t tid : tids) EXPECT_EQ(nice_of_pid(static_cast<pid_t>(tid)), 10) << tid;
  EXPECT_EQ(get_priority(target), PriorityLevel::BelowNormal);
  // Only ever lowered up to the skip, which an ordinary user may do.
  ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid()), 15), 0);
  EXPECT_EQ(get_priority(target), PriorityLevel::Unknown);  // none of the six levels
  EXPECT_FALSE(set_priority(target, PriorityLevel::Unknown).ok());
  ASSERT_TRUE(set_priority(target, PriorityLevel::Idle).ok());
  EXPECT_EQ(nice_of_pid(child.pid()), 19);
  EXPECT_EQ(get_priority(target), PriorityLevel::Idle);
  if (::geteuid() != 0) GTEST_SKIP() << "raising a priority needs privileges";
  ASSERT_TRUE(set_priority(target, PriorityLevel::High).ok());
  EXPECT_EQ(nice_of_pid(child.pid()), -10);
}

// Each level's nice value as the kernel reports it for the process, and back: the table of
// levels written out here, not taken from the code under test.
TEST(ActionsLive, EachLevelGivesItsNiceValueAndIsReadBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "raising a priority needs privileges";
  OwnedProcess child = spawn_shell("exec sleep 300");
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'S'; }));
  const ProcessTarget target = seen(child.pid());
  const struct {
    PriorityLevel level;
    int nice;
    const char* label;
  } levels[] = {
      {PriorityLevel::Realtime, -20, "Temps réel"}, {PriorityLevel::High, -10, "Haute"},
      {PriorityLevel::AboveNormal, -5, "Supérieure à la normale"}, {PriorityLevel::Normal, 0, "Normale"},
      {PriorityLevel::BelowNormal, 10, "Inférieure à la normale"}, {PriorityLevel::Idle, 19, "Basse"},
  };
  for (const auto& l : levels) {
    ASSERT_TRUE(set_priority(target, l.level).ok()) << l.label;
    EXPECT_EQ(nice_of_pid(child.pid()), l.nice) << l.label;
    EXPECT_EQ(get_priority(target), l.level) << l.label;
    EXPECT_EQ(priority_label(l.level), l.label);
  }
  for (const int other : {5, -1, 18}) {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid()), other), 0);
    EXPECT_EQ(get_priority(target), PriorityLevel::Unknown) << other;
  }
}

// The rights read for a process are its own RLIMIT_NICE and this program's CAP_SYS_NICE.
TEST(ActionsLive, NiceRightsReadTheProcesssLimit) {
  OwnedProcess child = spawn_shell("exec sleep 300");
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'S'; }));
  // Raising the limit needs CAP_SYS_RESOURCE; without it the child keeps the one it inherited.
  uint64_t expected = 7;
  const rlimit limit{7, 7};
  if (::prlimit(child.pid(), RLIMIT_NICE, &limit, nullptr) != 0) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NICE, &own), 0);
    expected = own.rlim_cur == RLIM_INFINITY ? UINT64_MAX : own.rlim_cur;
  }
  const NiceRights rights = nice_rights_of(seen(child.pid()));
  EXPECT_EQ(rights.nice_limit, expected);
  std::ifstream status("/proc/self/status");
  uint64_t effective = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("CapEff:")) effective = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(rights.capable, (effective >> 23 & 1) != 0);  // CAP_SYS_NICE is capability 23
}

TEST(ActionsLive, EfficiencyModeSwitchesPolicyThenPriority) {
  if (::geteuid() != 0) GTEST_SKIP() << "leaving the idle priority needs privileges";
  OwnedProcess child = spawn_shell("exec sleep 300");
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'S'; }));
  const ProcessTarget target = seen(child.pid());
  ASSERT_TRUE(set_priority(target, PriorityLevel::High).ok());
  ASSERT_TRUE(set_efficiency_mode(target, true).ok());
  EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_IDLE);
  EXPECT_EQ(get_priority(target), PriorityLevel::Idle);
  ASSERT_TRUE(set_efficiency_mode(target, false).ok());
  EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_OTHER);
  EXPECT_EQ(get_priority(target), PriorityLevel::Normal);
}

TEST(ActionsLive, AffinityReadAndSet) {
  OwnedProcess child = spawn_threads();
  const auto tids = platform::list_threads(platform::SystemRoots{}, static_cast<uint32_t>(child.pid()));
  const ProcessTarget target = seen(child.pid());
  const auto masks = get_affinity(target);
  ASSERT_TRUE(masks.ok()) << masks.error();
  ASSERT_NE(masks->process, 0u);
  EXPECT_EQ(masks->process & ~masks->system, 0u);
  const uint64_t lowest = masks->process & (~masks->process + 1);
  ASSERT_TRUE(set_affinity(target, lowest).ok());
  EXPECT_EQ(get_affinity(target)->process, lowest);
  for (const uint32_t tid : tids) EXPECT_EQ(*platform::get_thread_affinity(tid), lowest) << tid;
  EXPECT_FALSE(set_affinity(target, 0).ok());  // the system refuses an empty mask
  EXPECT_EQ(get_affinity(target)->process, lowest);
}

// gcore is our child, not the target's parent: under Yama's restricted ptrace only a
// privileged caller may attach to it.
bool gcore_may_attach_to_siblings() {
  std::ifstream scope("/proc/sys/kernel/yama/ptrace_scope");
  int level = 0;
  return !(scope >> level) || level == 0 || ::geteuid() == 0;
}

TEST(ActionsLive, DumpWritesAReadableCoreFile) {
  if (!gcore_may_attach_to_siblings()) GTEST_SKIP() << "Yama forbids attaching to a sibling process";
  testing::FixtureTree tmp;
  EnvOverride cache("XDG_CACHE_HOME", tmp.root().string());
  OwnedProcess child = spawn_shell("exec sleep 300");
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'S'; }));
  const auto path = write_memory_dump(seen(child.pid()), "mon sleep (2)");
  ASSERT_TRUE(path.ok()) << path.error();
  const std::filesystem::path file(*path);
  const auto folder = tmp.root() / "mardelion/tmp";
  EXPECT_EQ(file.parent_path(), folder);
  EXPECT_TRUE(file.filename().string().starts_with(fmt::format("monsleep2-{}-", child.pid()))) << *path;
  EXPECT_EQ(file.extension(), ".dmp");
  std::ifstream in(file, std::ios::binary);
  char header[18] = {};
  in.read(header, sizeof header);
  EXPECT_EQ(std::string(header, 4), "\x7f" "ELF");
  EXPECT_EQ(header[16], 4);  // ET_CORE
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);  // the file being written was renamed, not left beside it
  EXPECT_EQ(testing::process_state(child.pid()), 'S');  // detached again, still running
}

TEST(ActionsLive, FailedDumpLeavesNoFile) {
  testing::FixtureTree tmp;
  EnvOverride cache("XDG_CACHE_HOME", tmp.root().string());
  // A zombie can be named but not attached to.
  OwnedProcess child = spawn_shell("exit 0");
  ASSERT_TRUE(eventually([&] { return testing::process_state(child.pid()) == 'Z'; }));
  const auto path = write_memory_dump(ProcessTarget{static_cast<uint32_t>(child.pid()), std::nullopt}, "zombie");
  ASSERT_FALSE(path.ok());
  const auto folder = tmp.root() / "mardelion/tmp";
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder)) << path.error();
}

// Stand-ins for the opening and elevation helpers, written by the test: each one behaves as the
// real helper does in one case.
class StandInHelpers {
 public:
  // A helper script named `name` whose body is `body`; its arguments land in `args`.
  std::string write(const std::string& name, const std::string& body) {
    const auto path = tree_.write(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  std::vector<std::string> args() const {
    std::ifstream in(tree_.path("args"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::filesystem::path path(std::string_view relative) const { return tree_.path(relative); }

 private:
  testing::FixtureTree tree_;
};

// The verdict of a started helper: what the dialog and the menu report once it is known.
Status verdict(const Result<Launch>& launch) {
  if (!launch) return error(launch.error());
  if (!*launch) return ok_status();
  return await_helper(**launch, std::chrono::milliseconds(20));
}

TEST(ActionsHelpers, ElevationReportsRefusalsAndSucceedsOnceTheProgramRuns) {
  const struct {
    const char* what;
    const char* body;
    const char* error;  // nullptr: success
  } cases[] = {
      {"authentication dismissed", "exit 126", "authentification administrateur refusée ou annulée (pkexec 126)"},
      {"not authorised, or the program cannot run", "exit 127",
       "droits administrateur non accordés, ou programme impossible à lancer (pkexec 127)"},
      {"helper killed", "kill -9 $$", "la demande de droits administrateur a été interrompue"},
      {"the program ran and ended with its own failure", "exit 3", nullptr},
      {"the program ran", "exec \"$@\"", nullptr},
  };
  for (const auto& c : cases) {
    StandInHelpers helpers;
    ShellHelpers stand_in;
    stand_in.elevate = helpers.write("faux-pkexec", c.body);
    const std::string marker = helpers.path("lance").string();
    const Status outcome = verdict(run_new_task(fmt::format("touch {}", marker), true, stand_in));
    if (c.error) {
      ASSERT_FALSE(outcome.ok()) << c.what;
      EXPECT_EQ(outcome.error(), c.error) << c.what;
    } else {
      EXPECT_TRUE(outcome.ok()) << c.what << ": " << (outcome.ok() ? "" : outcome.error());
    }
    EXPECT_EQ(helpers.args(), (std::vector<std::string>{"touch", marker})) << c.what;
  }
}

// A program that runs for long after the authentication is reported as started at once, not
// when it ends.
TEST(ActionsHelpers, ElevatedProgramThatKeepsRunningIsReportedWhenItStarts) {
  StandInHelpers helpers;
  ShellHelpers stand_in;
  stand_in.elevate = helpers.write("faux-pkexec", "sleep 0.3\nexec \"$@\"");
  auto launch = run_new_task("sleep 300", true, stand_in);
  ASSERT_TRUE(launch.ok()) << launch.error();
  ASSERT_TRUE(launch->has_value());
  OwnedProcess program((*launch)->pid);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(await_helper(**launch, std::chrono::milliseconds(20)).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // Still running: the helper has become the program.
  EXPECT_TRUE(eventually([&] { return testing::process_state(program.pid()) == 'S'; }));
  EXPECT_EQ(platform::read_command_name(platform::SystemRoots{}, static_cast<uint32_t>(program.pid())), "sleep");
}

TEST(ActionsHelpers, OpeningReportsTheHelpersFailure) {
  const struct {
    const char* what;
    const char* body;
    const char* error;
  } cases[] = {
      {"opened", "exit 0", nullptr},
      {"nothing to open it with", "exit 3", "ouverture impossible : aucun programme pour l'ouvrir (xdg-open 3)"},
      {"no such file", "exit 2", "ouverture impossible : fichier ou dossier introuvable (xdg-open 2)"},
      {"the program failed", "exit 4", "ouverture impossible : le programme associé a échoué (xdg-open 4)"},
      {"other", "exit 9", "ouverture impossible : xdg-open a échoué (9)"},
  };
  for (const auto& c : cases) {
    StandInHelpers helpers;
    ShellHelpers stand_in;
    stand_in.open = helpers.write("faux-xdg-open", c.body);
    const Status folder = verdict(open_file_location("/usr/share/doc/fichier.txt", stand_in));
    EXPECT_EQ(helpers.args(), std::vector<std::string>{"/usr/share/doc"}) << c.what;
    const Status address = verdict(run_new_task("https://exemple.fr/a?b=c", false, stand_in));
    EXPECT_EQ(helpers.args(), std::vector<std::string>{"https://exemple.fr/a?b=c"}) << c.what;
    for (const Status* outcome : {&folder, &address}) {
      if (c.error) {
        ASSERT_FALSE(outcome->ok()) << c.what;
        EXPECT_EQ(outcome->error(), c.error) << c.what;
      } else {
        EXPECT_TRUE(outcome->ok()) << c.what;
      }
    }
  }
  ShellHelpers missing;
  missing.open = "/pas/de/xdg-open";
  const auto launch = open_file_location("/tmp/x", missing);
  ASSERT_FALSE(launch.ok());
  EXPECT_TRUE(launch.error().starts_with("/pas/de/xdg-open : ")) << launch.error();
}

TEST(ActionsLive, NewTaskRunsWithoutAShell) {
  testing::FixtureTree tmp;
  const std::string a = (tmp.root() / "a").string();
  const std::string c = (tmp.root() / "c").string();
  const std::string literal = (tmp.root() / "$(touch x)").string();
  ASSERT_TRUE(run_new_task(fmt::format("touch {};b {} \"{}\"", a, c, literal), false).ok());
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(a + ";b") && std::filesystem::exists(c); }));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(literal); }));
  EXPECT_FALSE(std::filesystem::exists(a));  // neither ';' nor $(…) ran anything
  EXPECT_FALSE(std::filesystem::exists("x"));

  const auto missing = run_new_task("/pas/de/programme ici", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(2)"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace mardelion
