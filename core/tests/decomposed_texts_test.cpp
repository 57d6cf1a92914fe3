// Names whose accents are stored as separate marks, as some systems write file names: shown
// composed wherever they are read, while the paths and file names that the system must find
// again keep their bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "process/process_sampler.hpp"
#include "startup/startup.hpp"
#include "support/fixture_tree.hpp"

extern char** environ;

namespace mardelion::testing {
namespace {

constexpr const char* kDecomposed = "Cafe\u0301";  // "e" followed by the combining acute accent
constexpr const char* kComposed = "Caf\u00E9";

TEST(DecomposedTexts, AStartupEntryIsNamedComposedAndSwitchedThroughItsOwnFileName) {
  FixtureTree tree;
  platform::AutostartFolders folders;
  folders.user = tree.path("home/autostart");
  folders.system = {tree.path("etc/autostart")};
  folders.desktops = {"XFCE"};
  const std::string file = std::string(kDecomposed) + ".desktop";
  tree.write("etc/autostart/" + file,
             "[Desktop Entry]\nType=Application\nName=" + std::string(kDecomposed) + "\nExec=/bin/true\n");

  auto list = list_startup_entries(folders);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, kComposed);
  EXPECT_EQ(list[0].file_id, file);
  ASSERT_TRUE(set_startup_enabled(list[0], false, folders));
  // The override hides the machine's entry only under the very same file name.
  EXPECT_TRUE(std::filesystem::exists(tree.path("home/autostart/" + file)));
  list = list_startup_entries(folders);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].enabled);
}

TEST(DecomposedTexts, AProgramIsListedUnderItsComposedNameFromItsOwnPath) {
  FixtureTree tree;
  const std::filesystem::path program = tree.path(kDecomposed);
  std::filesystem::copy_file("/bin/sleep", program);
  std::string path = program.string(), seconds = "60";
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);

  // Until the child has exec'd the program (it first runs as this test): a loaded machine may
  // take its time.
  const std::string own_path = std::filesystem::read_symlink("/proc/self/exe").string();
  ProcessSampler sampler;
  std::optional<ProcessInfo> seen;
  for (int i = 0; i < 500 && !seen; ++i) {
    for (const ProcessInfo& p : sample_processes(sampler, {}, 0.1, 1))
      if (p.pid == static_cast<uint32_t>(pid) && p.path != own_path) seen = p;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->name, kComposed);
  EXPECT_EQ(seen->path, path);
}

}  // namespace
}  // namespace mardelion::testing
