// The start without a display: what a start that cannot take the single instance says and
// returns, and a relaunch with administrator rights that fails before its window opens.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/actions_spawned_child.hpp"
#include "app/app.hpp"
#include "app/launch.hpp"
#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "support/running_copy.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// No display: a window can never open here.
class NoDisplay {
 public:
  NoDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = std::getenv(name)) kept_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~NoDisplay() {
    for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> kept_;
};

struct Refusal {
  int code = 0;
  std::vector<std::string> windows;
  std::string standard_error;
};

Refusal start(const std::vector<std::string>& args, StartServices services) {
  Refusal refusal;
  services.error_window = [&](const std::string& text) { refusal.windows.push_back(text); };
  ::testing::internal::CaptureStderr();
  refusal.code = run_program(args, std::chrono::steady_clock::now(), services);
  refusal.standard_error = ::testing::internal::GetCapturedStderr();
  return refusal;
}

// Without a usable runtime folder the fallback is in the user's cache folder; planted there, or
// held by something that never answers, the start says why and fails instead of passing for a
// running copy.
TEST(Launch, AnInstanceThatCannotBeTakenSaysWhyAndEndsWithCodeOne) {
  testing::FixtureTree tree;
  NoDisplay no_display;
  testing::EnvOverride runtime("XDG_RUNTIME_DIR", "");
  testing::EnvOverride cache("XDG_CACHE_HOME", tree.path("cache").string());
  tree.mkdir("elsewhere");
  tree.symlink("cache/mardelion", tree.path("elsewhere").string());

  const Refusal planted = start({}, StartServices{});
  EXPECT_EQ(planted.code, 1);
  const std::string said = "Mardelion ne peut pas démarrer : le dossier " + tree.path("cache/mardelion").string() +
                           " n'est pas un dossier sûr";
  ASSERT_EQ(planted.windows.size(), 1u);
  EXPECT_TRUE(planted.windows[0].starts_with(said)) << planted.windows[0];
  EXPECT_TRUE(planted.standard_error.starts_with(said)) << planted.standard_error;
  EXPECT_TRUE(std::filesystem::is_empty(tree.path("elsewhere")));

  // Held by something that opened no socket.
  tree.remove("cache/mardelion");
  tree.mkdir("cache/mardelion");
  ASSERT_EQ(::chmod(tree.path("cache/mardelion").c_str(), 0700), 0);
  const int held = ::open(tree.path("cache/mardelion/instance.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Refusal silent = start({}, StartServices{});
  ::close(held);
  EXPECT_EQ(silent.code, 1);
  ASSERT_EQ(silent.windows.size(), 1u);
  EXPECT_NE(silent.windows[0].find("ne répond pas"), std::string::npos) << silent.windows[0];
}

// The relaunch asks the running copy to hand over only once its own window exists: when the
// window cannot open (pkexec dropped the display), the running copy goes on untouched.
TEST(Launch, ARelaunchThatCannotOpenItsWindowLeavesTheRunningCopyAsItWas) {
  testing::FixtureTree folder;
  testing::RunningCopy running(InstanceFolder{folder.root()});
  ASSERT_TRUE(running.holds_instance());
  const size_t saved_at_start = running.saved.size();
  (void)running.harness.ui().take_repaint_now();

  NoDisplay no_display;
  StartServices services;
  services.instance_folder = [&] { return Result<InstanceFolder>(InstanceFolder{folder.root()}); };
  services.timing = InstanceTiming{5, 10ms};
  const Refusal relaunch = start({"--restart"}, services);
  EXPECT_EQ(relaunch.code, 1);
  EXPECT_NE(relaunch.standard_error.find("impossible d'initialiser le système de fenêtres"), std::string::npos)
      << relaunch.standard_error;

  // Nothing reached the running copy: no hand-over, no save, no close.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(running.harness.ui().take_repaint_now());
  EXPECT_FALSE(running.logic_closes());
  EXPECT_EQ(running.saved.size(), saved_at_start);
  EXPECT_TRUE(running.app->state().settings.close_to_tray);
  // It still holds the instance.
  auto later = acquire_single_instance(InstanceFolder{folder.root()});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(*later, nullptr);
}

}  // namespace
}  // namespace mardelion
