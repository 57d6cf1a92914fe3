// Opens a real window (run under xvfb-run by the host_window_under_xvfb test; skipped
// elsewhere), draws frames, hides and shows it, captures a frame, and checks that a user close
// can be cancelled once and then ends the loop with on_exit.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/host.hpp"
#include "integration/icon.hpp"
#include "support/graphics_driver.hpp"

namespace mardelion::host {
namespace {

TEST(HostWindow, FramesHideShowCaptureAndClose) {
  if (!std::getenv("MARDELION_WINDOW_TEST")) GTEST_SKIP() << "needs a display (run under xvfb-run)";

  enum class Phase { Drawing, Capturing, Hidden, Shown, CloseCancelled, Closing };
  Phase phase = Phase::Drawing;
  int logic_calls = 0, ui_calls = 0, ui_calls_while_hidden = 0, exits = 0;
  int cancelled_closes = 0;
  CapturedImage captured;
  std::thread waker;
  std::atomic<bool> show_sent{false};
  UiContextPtr kept;

  WindowOptions options;
  options.title = "Mardelion essai";
  options.width = 480;
  options.height = 320;
  options.icon_rgba = render_app_icon(64);
  options.icon_size = 64;

  const Status outcome = run_window(options, [&](const UiContextPtr& context) {
    kept = context;
    AppCallbacks app;
    app.logic = [&](UiContext& ui) {
      ++logic_calls;
      switch (phase) {
        case Phase::Hidden:
          break;  // the thread's repaint brings the next phase
        case Phase::CloseCancelled:
          if (ui.close_requested()) {
            ++cancelled_closes;
            ui.send(command::CancelClose{});
            phase = Phase::Closing;
          }
          break;
        default:
          break;
      }
    };
    app.ui = [&](UiContext& ui) {
      if (++ui_calls == 1) testing::keep_graphics_driver_loaded();
      if (phase == Phase::Hidden && !show_sent) ++ui_calls_while_hidden;
      ImGui::Begin("essai");
      ImGui::TextUnformatted("Premier relevé en cours…");
      ImGui::End();
      ui.request_repaint_after(std::chrono::milliseconds(5));
      if (phase == Phase::Drawing && ui_calls >= 3) {
        phase = Phase::Capturing;
        ui.send(command::CaptureNextFrame{[&, context](CapturedImage image) {
          captured = std::move(image);
          phase = Phase::Hidden;
          context->send(command::Hide{});
          // Another thread wakes the hidden window later and asks it to come back.
          waker = std::thread([context, &show_sent] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            show_sent = true;
            context->send(command::Show{});
            context->request_repaint();
          });
        }});
      } else if (phase == Phase::Hidden) {
        phase = Phase::Shown;  // drawn again after the thread's Show
      } else if (phase == Phase::Shown || phase == Phase::Closing) {
        // What the window manager does on the title bar's close button.
        glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
        if (phase == Phase::Shown) phase = Phase::CloseCancelled;
      }
    };
    app.on_exit = [&] { ++exits; };
    return app;
  });
  if (waker.joinable()) waker.join();

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(cancelled_closes, 1);
  EXPECT_EQ(phase, Phase::Closing);
  EXPECT_GE(logic_calls, ui_calls);
  EXPECT_EQ(ui_calls_while_hidden, 0);
  ASSERT_EQ(captured.width, 480);
  ASSERT_EQ(captured.height, 320);
  ASSERT_EQ(captured.rgba.size(), 480u * 320 * 4);
  // The bottom-right corner shows the cleared page background.
  const std::uint8_t* corner = &captured.rgba[(319u * 480 + 479) * 4];
  EXPECT_EQ(corner[0], 11);
  EXPECT_EQ(corner[1], 13);
  EXPECT_EQ(corner[2], 16);
  // After the window is gone, other threads may still ask for repaints.
  kept->request_repaint();
  kept->send(command::Show{});
}

TEST(HostWindow, NoDisplayIsAnErrorAndTheAppIsNeverCreated) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  bool created = false;
  const Status outcome = run_window(WindowOptions{}, [&](const UiContextPtr&) {
    created = true;
    return AppCallbacks{};
  });
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "aucun écran : DISPLAY n'est pas défini");
  EXPECT_FALSE(created);
}

// "Agrandir" asks for 1360 × 860 whatever the screen: the window comes out no larger than the
// screen it is on (here 1280 × 1024, without panels or a window manager's frame).
TEST(HostWindow, AskedSizeKeptWithinTheScreen) {
  if (!std::getenv("MARDELION_WINDOW_TEST")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  WindowOptions options;
  options.width = 800;
  options.height = 600;
  int frames = 0;
  int width = 0, height = 0;
  const Status outcome = run_window(options, [&](const UiContextPtr&) {
    AppCallbacks app;
    app.ui = [&](UiContext& ui) {
      if (++frames == 1) testing::keep_graphics_driver_loaded();
      ImGui::Begin("essai");
      ImGui::End();
      if (frames == 2) ui.send(command::SetInnerSize{1360, 1500});
      glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
      // Until the window system has applied a new size, and a bounded number of frames.
      if ((frames > 2 && width != 800) || frames > 500) ui.send(command::Close{});
      else ui.request_repaint();
    };
    return app;
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 1024);
}

// Without a window manager the first window opened at 1360 × 860 whatever the screen, its
// right part out of reach on a smaller one. Here the screen is 1280 × 1024: the first size
// keeps the height asked for and the screen's width, and the window lies on the screen.
TEST(HostWindow, FirstSizeKeptWithinTheScreen) {
  if (!std::getenv("MARDELION_WINDOW_TEST")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  WindowOptions options;  // 1360 × 860, centred
  int frames = 0;
  int width = 0, height = 0, x = -1, y = -1;
  const Status outcome = run_window(options, [&](const UiContextPtr&) {
    AppCallbacks app;
    app.ui = [&](UiContext& ui) {
      if (++frames == 1) testing::keep_graphics_driver_loaded();
      ImGui::Begin("essai");
      ImGui::End();
      GLFWwindow* window = glfwGetCurrentContext();
      glfwGetFramebufferSize(window, &width, &height);
      glfwGetWindowPos(window, &x, &y);
      ui.send(command::Close{});
    };
    return app;
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 860);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, (1024 - 860) / 2);
}

}  // namespace
}  // namespace mardelion::host
