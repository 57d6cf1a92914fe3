// What an ordinary user's sample of this machine says of a root process: the figures the kernel
// closes to that user (its I/O, its sockets) are unknown, not 0, while the user's own process
// keeps every figure. Runs the sampling part as the ordinary account (root sees everything).

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "actions_spawned_child.hpp"
#include "engine/collector.hpp"
#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "process/proc_dir.hpp"

using namespace mardelion;
using namespace mardelion::testing;

namespace {

const ProcessInfo* find_pid(const Snapshot& s, uint32_t pid) {
  for (const auto& p : s.processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

}  // namespace

TEST(OrdinaryUserFigures, ARootProcessShowsItsClosedFiguresAsUnknown) {
  if (auto why = ordinary_user_unavailable()) GTEST_SKIP() << *why;
  OwnedProcess root_child = spawn_shell("exec sleep 120");
  // Its open files, counted here as root once it sleeps (while the shell becomes sleep, the
  // count moves): what the user may still be told is this count.
  ASSERT_TRUE(eventually([&] { return blocked_in_sleep(root_child.pid()); }));
  std::size_t fds = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(root_child.pid()) + "/fd"))
    ++fds;
  ASSERT_GT(fds, 0u);
  const auto run = rerun_as_ordinary_user("OrdinaryUserFiguresPart.SamplesThisMachine",
                                          {{"ROOT_PID", std::to_string(root_child.pid())},
                                           {"ROOT_FDS", std::to_string(fds)}});
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(OrdinaryUserFiguresPart, SamplesThisMachine) {
  if (!in_ordinary_user_part()) GTEST_SKIP() << kOnlyAsOrdinaryPart;
  const auto root_pid = static_cast<uint32_t>(std::strtoul(std::getenv("ROOT_PID"), nullptr, 10));
  const auto root_fds = static_cast<uint32_t>(std::strtoul(std::getenv("ROOT_FDS"), nullptr, 10));
  auto collector = make_system_collector();
  const Snapshot s = collector->sample().snapshot;

  const ProcessInfo* root = find_pid(s, root_pid);
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->io_rate.has_value());
  EXPECT_FALSE(root->connections.has_value());
  EXPECT_FALSE(root->listening_ports.has_value());
  if (!s.gpus.empty()) {
    EXPECT_FALSE(root->gpu.has_value());
  }
  // Where the kernel gives any user the fd folder's size, that is the true count; where the
  // folder must be listed, the count is closed too.
  if (proc::fd_folder_sizes_are_counts("/proc")) {
    EXPECT_EQ(root->handles, root_fds);
  } else {
    EXPECT_FALSE(root->handles.has_value());
  }

  const ProcessInfo* own = find_pid(s, static_cast<uint32_t>(::getpid()));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->io_rate.has_value());
  EXPECT_GT(own->handles.value_or(0), 2u);
  EXPECT_TRUE(own->connections.has_value());
  EXPECT_TRUE(own->listening_ports.has_value());
  EXPECT_TRUE(own->gpu.has_value());
}

namespace {

// The children of `pid`, as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child = 0; in >> child;) out.push_back(child);
  return out;
}

}  // namespace

// Root's shell forks a subshell (same program, no exec) that runs `sleep`: the shell and the
// subshell share pages copy-on-write, and an ordinary user, refused their rollups, cannot tell
// which are whose. Their private memory is unknown; the `sleep` it started keeps its figure.
TEST(OrdinaryUserFigures, RootProcessesSharingPagesCopyOnWriteHaveAnUnknownPrivateMemory) {
  if (auto why = ordinary_user_unavailable()) GTEST_SKIP() << *why;
  OwnedProcess shell = spawn_shell("(sleep 1000; :) & wait");
  std::optional<OwnedProcess> sleeper, subshell;  // the subshell ends first: it starts no other
  ASSERT_TRUE(eventually([&] {
    const auto forked = children_of(shell.pid());
    if (forked.size() != 1) return false;
    const auto started = children_of(forked[0]);
    if (started.size() != 1 || !blocked_in_sleep(started[0])) return false;
    sleeper.emplace(started[0]);
    subshell.emplace(forked[0]);
    return true;
  }));
  const auto run = rerun_as_ordinary_user("OrdinaryUserFiguresPart.SamplesRootsForkedShell",
                                          {{"SHELL_PID", std::to_string(shell.pid())},
                                           {"SUBSHELL_PID", std::to_string(subshell->pid())},
                                           {"SLEEP_PID", std::to_string(sleeper->pid())}});
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(OrdinaryUserFiguresPart, SamplesRootsForkedShell) {
  if (!in_ordinary_user_part()) GTEST_SKIP() << kOnlyAsOrdinaryPart;
  const auto pid_of = [](const char* name) { return static_cast<uint32_t>(std::strtoul(std::getenv(name), nullptr, 10)); };
  auto collector = make_system_collector();
  const Snapshot s = collector->sample().snapshot;
  const ProcessInfo* shell = find_pid(s, pid_of("SHELL_PID"));
  const ProcessInfo* subshell = find_pid(s, pid_of("SUBSHELL_PID"));
  const ProcessInfo* sleeper = find_pid(s, pid_of("SLEEP_PID"));
  ASSERT_TRUE(shell && subshell && sleeper);
  EXPECT_FALSE(shell->private_working_set.has_value());
  EXPECT_FALSE(subshell->private_working_set.has_value());
  EXPECT_FALSE(subshell->private_bytes.has_value());
  EXPECT_TRUE(sleeper->private_working_set.has_value()) << "it exec'd: statm tells its own pages";
  const ProcessInfo* own = find_pid(s, static_cast<uint32_t>(::getpid()));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->private_working_set.has_value());
}

namespace {

// Programs whose names are longer than the kernel's 15-byte command name, cut there in the
// middle of a letter for the Armenian and the Chinese one; a blank in a folder and a ':' within
// those 15 bytes are no end of a name.
const char* const long_names[] = {"gestionnaire-de-synchronisation-des-fichiers", "Հայաստան-համաժամեցում",
                                  "同期化-管理者", "Mon Appli/very-long-program-name", "worker:pool-long-name"};

}  // namespace

// Root's programs with long names, seen by the ordinary user, whom the kernel refuses their
// executables' links: their whole names, from the command lines that any user may read.
TEST(OrdinaryUserFigures, AnotherUsersLongNamesAreWhole) {
  if (auto why = ordinary_user_unavailable()) GTEST_SKIP() << *why;
  FixtureTree tree;
  std::vector<OwnedProcess> programs;
  programs.reserve(std::size(long_names));  // never moved: a moved-from one would wait for its process
  std::string pids;
  for (const char* name : long_names) {
    const auto path = tree.path(name);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/sleep", path);
    const char* argv[] = {path.c_str(), "1000", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    programs.emplace_back(pid);
    pids += std::to_string(pid) + " ";
  }
  for (const auto& program : programs) ASSERT_TRUE(eventually([&] { return blocked_in_sleep(program.pid()); }));
  const auto run = rerun_as_ordinary_user("OrdinaryUserFiguresPart.SeesLongNames", {{"LONG_NAME_PIDS", pids}});
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(OrdinaryUserFiguresPart, SeesLongNames) {
  if (!in_ordinary_user_part()) GTEST_SKIP() << kOnlyAsOrdinaryPart;
  std::istringstream pids(std::getenv("LONG_NAME_PIDS"));
  auto collector = make_system_collector();
  const Snapshot s = collector->sample().snapshot;
  for (const char* name : long_names) {
    uint32_t pid = 0;
    ASSERT_TRUE(pids >> pid);
    const ProcessInfo* program = find_pid(s, pid);
    ASSERT_NE(program, nullptr) << name;
    EXPECT_EQ(program->path, "") << "its image is closed to this user";
    EXPECT_EQ(program->name, std::filesystem::path(name).filename().string());
  }
}
