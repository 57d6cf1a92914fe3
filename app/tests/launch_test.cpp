// The start without a display: what a start that cannot take the single instance says and
// returns, and a relaunch with administrator rights that fails before its window opens.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
using platform::OwnedFd;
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

// Without a usable runtime folder (the one named is open to others' eyes) the fallback is in the
// user's cache folder; planted there, or held by something that never answers, the start says
// why and fails instead of passing for a running copy.
TEST(Launch, AnInstanceThatCannotBeTakenSaysWhyAndEndsWithCodeOne) {
  testing::FixtureTree tree;
  NoDisplay no_display;
  // Named, and there: as root, a runtime folder not named, or named and missing, is root's own,
  // where a copy may run.
  ASSERT_EQ(::chmod(tree.mkdir("run").c_str(), 0755), 0);
  testing::EnvOverride runtime("XDG_RUNTIME_DIR", tree.path("run").string());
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

// A start run in a child of its own, given `limit` to end: a start that hangs is killed.
struct BoundedStart {
  bool ended = false;
  int code = -1;
  std::string said;  // what the error window was given
};

BoundedStart start_in_child(const InstanceFolder& folder, std::chrono::seconds limit) {
  int said[2];
  if (::pipe2(said, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(said[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    StartServices services;
    services.instance_folder = [folder] { return Result<InstanceFolder>(folder); };
    services.error_window = [fd = said[1]](const std::string& text) { (void)!::write(fd, text.data(), text.size()); };
    ::_exit(run_program({}, std::chrono::steady_clock::now(), services));
  }
  ::close(said[1]);
  BoundedStart start;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (!(start.ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  if (!start.ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  } else if (WIFEXITED(status)) {
    start.code = WEXITSTATUS(status);
  }
  char chunk[512];
  for (ssize_t n; (n = ::read(said[0], chunk, sizeof chunk)) > 0;) start.said.append(chunk, static_cast<size_t>(n));
  ::close(said[0]);
  return start;
}

// A running copy that is stopped or hung holds the lock and its socket but never answers: a
// second start no longer passes for a shown window (exit code 0), nor waits for good once the
// listening queue is full; it ends with 1 after a short wait and says why.
TEST(Launch, ARunningCopyThatDoesNotAnswerEndsASecondStartWithCodeOne) {
  NoDisplay no_display;
  const struct {
    const char* what;
    bool fill_the_queue;
  } cases[] = {{"it never accepts", false}, {"its listening queue is full", true}};
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    const InstanceFolder folder{tree.path("mardelion")};
    // The hung copy: the instance taken, and nobody to accept or answer.
    auto hung = acquire_single_instance(folder);
    ASSERT_TRUE(hung.ok() && *hung) << c.what;
    std::vector<OwnedFd> queued;
    while (c.fill_the_queue) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", tree.path("mardelion/show.sock").c_str());
      OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
      queued.push_back(std::move(fd));
    }
    const BoundedStart second = start_in_child(folder, 20s);
    ASSERT_TRUE(second.ended) << c.what << ": the second start still waits";
    EXPECT_EQ(second.code, 1) << c.what;
    EXPECT_NE(second.said.find("ne répond pas"), std::string::npos) << c.what << ": " << second.said;
  }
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
  EXPECT_NE(relaunch.standard_error.find("aucun écran : DISPLAY n'est pas défini"), std::string::npos)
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
