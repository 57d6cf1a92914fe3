// The program's window for real: GLFW, OpenGL and the collector on this machine, with the
// settings in a throw-away config folder. Needs a display; ctest runs it under xvfb-run.
// What each state of the page area draws is checked headless in app_test.cpp; here the real
// window must draw the waiting state, then a page once the collector has published, and end
// cleanly when the window manager asks it to close.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/launch.hpp"
#include "fixture_tree.hpp"
#include "integration/single_instance.hpp"
#include "platform/file_reader.hpp"
#include "support/graphics_driver.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

TEST(MainWindow, DrawsTheWaitThenAPageAndClosesCleanlyOnRequest) {
  if (!std::getenv("MARDELION_WINDOW_TEST")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  testing::FixtureTree config;
  // No update check: it would reach the network on a thread of its own, which can outlive the
  // test and still run when the leak check stops every thread at the end.
  config.write("Mardelion/settings.json", R"({"check_updates": false})");
  ::setenv("XDG_CONFIG_HOME", config.root().c_str(), 1);

  App* app = nullptr;
  int waiting_frames = 0;
  int page_frames = 0;
  bool close_sent = false;
  host::CapturedImage page_image;
  const auto started = std::chrono::steady_clock::now();
  // The list starts held ("Figer"), so the waiting state is drawn for a few frames however
  // fast the first sample arrives; then it is released and the page must follow.
  auto create = make_app_creator(LaunchOptions{}, started, [&](App& created) {
    app = &created;
    app->pages().processes.frozen = true;
  });

  const Status ran = host::run_window(main_window_options(), [&](const host::UiContextPtr& ctx) {
    host::AppCallbacks callbacks = create(ctx);
    callbacks.ui = [&, ui = callbacks.ui](host::UiContext& c) {
      ui(c);
      testing::keep_graphics_driver_loaded();
      if (app->state().snapshot->sequence == 0) {
        if (++waiting_frames == 3) app->pages().processes.frozen = false;
      } else if (++page_frames == 2) {
        c.send(host::command::CaptureNextFrame{[&](host::CapturedImage image) { page_image = std::move(image); }});
      }
      // Once a page has been read back, or when it never comes, close as a window manager does.
      const bool done = !page_image.rgba.empty() || std::chrono::steady_clock::now() - started > 60s;
      if (done && !close_sent) {
        close_sent = true;
        glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
      }
      c.request_repaint_after(100ms);  // frames keep coming even if no sample ever does
    };
    return callbacks;
  });
  ::unsetenv("XDG_CONFIG_HOME");

  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_GT(waiting_frames, 0);
  EXPECT_GE(page_frames, 2);
  EXPECT_EQ(page_image.width, 1360);
  EXPECT_EQ(page_image.height, 860);
  const auto saved = platform::read_file(config.path("Mardelion/settings.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_NE(saved->find("\"lan_code\": \""), std::string::npos);
}

TEST(MainWindow, WindowOptions) {
  const host::WindowOptions options = main_window_options();
  EXPECT_EQ(options.title, "Mardelion");
  EXPECT_EQ(options.width, 1360);
  EXPECT_EQ(options.height, 860);
  EXPECT_EQ(options.min_width, 360);
  EXPECT_EQ(options.min_height, 380);
  EXPECT_EQ(options.icon_size, 64);
  EXPECT_EQ(options.icon_rgba.size(), 64u * 64u * 4u);
  EXPECT_TRUE(options.centered);
}

// The relaunch with administrator rights, its window open, asks the running copy to hand over
// and loads the settings only once that copy has saved them and released the instance.
TEST(MainWindow, ARelaunchTakesOverOnceItsWindowIsOpenAndLoadsWhatTheOldCopySaved) {
  if (!std::getenv("MARDELION_WINDOW_TEST")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  testing::FixtureTree folder;
  const InstanceFolder instance{folder.root()};
  auto claimed = acquire_single_instance(instance);
  ASSERT_TRUE(claimed.ok() && *claimed) << (claimed ? "" : claimed.error());
  std::unique_ptr<InstanceGuard> old_guard = std::move(claimed).value();

  // The running copy: on the hand-over it saves and ends, which releases its lock.
  std::atomic<bool> asked{false};
  std::atomic<bool> old_copy_gone{false};
  auto listener = std::make_unique<ShowListener>(*old_guard, [] {}, [&] { asked = true; });
  std::thread old_copy([&] {
    while (!asked.load() && !old_copy_gone.load()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);  // the save and the exit take a moment
    listener.reset();
    old_guard.reset();
    old_copy_gone = true;
  });

  std::atomic<bool> loaded_after_the_old_copy{false};
  bool created = false;
  StartServices services;
  services.instance_folder = [&] { return Result<InstanceFolder>(instance); };
  services.store.load = [&](SettingsRead) {
    loaded_after_the_old_copy = old_copy_gone.load();
    Settings settings;
    settings.check_updates = false;  // as in the test above: no thread left on the network
    return settings;
  };
  services.store.save = [](const Settings&) { return ok_status(); };
  services.on_created = [&](App& app) {
    created = true;
    app.state().shared->request_stop();
    app.state().ctx->send(host::command::Close{});
  };
  const int code = run_program({"--restart"}, std::chrono::steady_clock::now(), services);
  old_copy_gone = true;
  old_copy.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(asked.load());
  EXPECT_TRUE(created);
  EXPECT_TRUE(loaded_after_the_old_copy.load());
}

}  // namespace
}  // namespace mardelion
