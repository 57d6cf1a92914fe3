// One copy per user: the lock, the "show yourself" socket, the wait of "--restart", leftovers
// of a crashed copy, and connections of another user.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "../../core/tests/actions_spawned_child.hpp"
#include "app/app.hpp"
#include "fixture_tree.hpp"
#include "integration/single_instance.hpp"
#include "support/imgui_harness.hpp"
#include "support/update_fakes.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

bool connect_to(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST(SingleInstance, FirstCopyHoldsTheLockALaterOneAsksItToShowAndGetsNothing) {
  testing::FixtureTree folder;
  auto first = acquire_single_instance(false, folder.root());
  ASSERT_NE(first, nullptr);
  std::atomic<int> shows{0};
  ShowListener listener(*first, [&] { ++shows; });

  EXPECT_EQ(acquire_single_instance(false, folder.root()), nullptr);
  EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
  EXPECT_EQ(acquire_single_instance(false, folder.root()), nullptr);
  EXPECT_TRUE(eventually([&] { return shows.load() == 2; }));

  struct stat info {};
  ASSERT_EQ(::stat((folder.root() / "show.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST(SingleInstance, RestartWaitsForTheOldCopyOrSignalsItWhenItStays) {
  testing::FixtureTree folder;
  const InstanceTiming timing{20, 10ms};
  {
    // The old copy stays: every attempt fails, then it is asked to show itself.
    auto old_copy = acquire_single_instance(false, folder.root());
    ASSERT_NE(old_copy, nullptr);
    std::atomic<int> shows{0};
    ShowListener listener(*old_copy, [&] { ++shows; });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(acquire_single_instance(true, folder.root(), timing), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 19 * 10ms);
    EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
  }
  // The old copy ends while the new one waits: the new one becomes the first copy.
  auto old_copy = acquire_single_instance(false, folder.root());
  ASSERT_NE(old_copy, nullptr);
  std::thread ending([&] {
    std::this_thread::sleep_for(50ms);
    old_copy.reset();
  });
  auto restarted = acquire_single_instance(true, folder.root(), timing);
  ending.join();
  EXPECT_NE(restarted, nullptr);
}

TEST(SingleInstance, LeftoversOfAKilledCopyNeverBlockANewStart) {
  testing::FixtureTree folder;
  const pid_t child = ::fork();
  if (child == 0) {
    // A copy that takes the instance and dies without cleaning up.
    auto guard = acquire_single_instance(false, folder.root());
    ::_exit(guard ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(folder.root() / "show.sock"));

  auto guard = acquire_single_instance(false, folder.root());
  ASSERT_NE(guard, nullptr);
  std::atomic<int> shows{0};
  ShowListener listener(*guard, [&] { ++shows; });
  EXPECT_TRUE(connect_to(folder.root() / "show.sock"));
  EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
}

TEST(SingleInstance, ConnectionsOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
  testing::FixtureTree folder;
  auto guard = acquire_single_instance(false, folder.root());
  ASSERT_NE(guard, nullptr);
  std::atomic<int> shows{0};
  ShowListener listener(*guard, [&] { ++shows; });
  // Open the way to the socket for the other user, as a careless umask might.
  ::chmod(folder.root().c_str(), 0755);
  ::chmod((folder.root() / "show.sock").c_str(), 0777);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(connect_to(folder.root() / "show.sock") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
  // The same user's request still goes through afterwards, so the refusal was not a lost wake-up.
  EXPECT_TRUE(connect_to(folder.root() / "show.sock"));
  EXPECT_TRUE(eventually([&] { return shows.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shows.load(), 1);
}

TEST(SingleInstance, TheAppTurnsARequestIntoAShownWindow) {
  testing::FixtureTree folder;
  testing::ImGuiHarness harness;
  LaunchOptions launch;
  launch.start_in_tray = true;
  launch.instance = acquire_single_instance(false, folder.root());
  ASSERT_NE(launch.instance, nullptr);
  SettingsStore store{[](SettingsRead) { return Settings{}; }, [](const Settings&) { return ok_status(); }};
  App app(harness.ui_ptr(), launch, App::Clock::now(), store);
  app.state().shared->request_stop();
  app.state().update_service = testing::offline_update_service();
  ASSERT_FALSE(app.window_visible()->load());

  EXPECT_EQ(acquire_single_instance(false, folder.root()), nullptr);
  ASSERT_TRUE(eventually([&] { return harness.ui().take_repaint_now(); }));
  app.logic(harness.ui());
  EXPECT_TRUE(app.window_visible()->load());
  bool shown = false;
  for (const auto& command : harness.ui().take_commands()) {
    shown = shown || std::holds_alternative<host::command::Show>(command);
  }
  EXPECT_TRUE(shown);
}

TEST(SingleInstance, AnElevatedSuccessorAsksTheRunningCopyToEndAndSaveWithoutTheTray) {
  testing::FixtureTree folder;
  testing::ImGuiHarness harness;
  std::vector<Settings> saved;
  SettingsStore store{[](SettingsRead) { return Settings{}; }, [&](const Settings& s) {
                        saved.push_back(s);
                        return ok_status();
                      }};
  LaunchOptions launch;
  launch.instance = acquire_single_instance(false, folder.root());
  ASSERT_NE(launch.instance, nullptr);
  App app(harness.ui_ptr(), launch, App::Clock::now(), store);
  app.state().shared->request_stop();
  app.state().update_service = testing::offline_update_service();
  ASSERT_TRUE(app.state().settings.close_to_tray);

  // What the relaunched copy sends before it waits for the lock.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder.root() / "show.sock").c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, "Q", 1, 0), 1);
  ::close(fd);

  ASSERT_TRUE(eventually([&] { return harness.ui().take_repaint_now(); }));
  app.logic(harness.ui());
  bool closed = false;
  for (const auto& command : harness.ui().take_commands()) {
    closed = closed || std::holds_alternative<host::command::Close>(command);
  }
  EXPECT_TRUE(closed);
  ASSERT_FALSE(saved.empty());
  EXPECT_FALSE(saved.back().close_to_tray);
}

}  // namespace
}  // namespace mardelion
