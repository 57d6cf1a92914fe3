/*
 * Checks the host's UiContext and window-size fitting without a window. Each frame's key presses
 * are consumed one matching press at a time, and begin_frame replaces whatever is left. Temp
 * values are kept by string key and read back only as the type they were stored as. Repaint
 * requests keep an immediate flag and the earliest deadline, and each take clears what it returns;
 * sends and repaint requests call the waker, if one is set. Commands may be sent from several
 * threads and keep each thread's order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "host/host.hpp"

namespace mardelion::host {
namespace {

// Builds a frame's input that carries only the given key presses.
UiContext::FrameInput with_presses(std::vector<KeyPress> presses) {
  UiContext::FrameInput input;
  input.presses = std::move(presses);
  return input;
}

TEST(UiContextKeys, ConsumeMatchesKeyAndModifiersOnce) {
  UiContext ui;
  ui.begin_frame(with_presses({{Key::N, kNoModifiers},
                               {Key::N, kCtrl},
                               {Key::N, Modifiers{.ctrl = true, .shift = true}},
                               {Key::N, kCtrl, true}}));
  // A key with no matching press returns false and leaves the list as it was.
  EXPECT_FALSE(ui.consume_key(Key::F, kCtrl));
  EXPECT_TRUE(ui.consume_key(Key::N, kCtrl));   // the first Ctrl+N
  EXPECT_TRUE(ui.consume_key(Key::N, kCtrl));   // then its auto-repeat
  EXPECT_FALSE(ui.consume_key(Key::N, kCtrl));  // Ctrl+Shift+N is another combination
  // Only the plain N and the Ctrl+Shift+N presses are left, since each successful consume removes
  // one press.
  ASSERT_EQ(ui.key_presses().size(), 2u);
  EXPECT_TRUE(ui.consume_key(Key::N, kNoModifiers));
  // Super is not compared, so Ctrl+Shift+Super matches the Ctrl+Shift+N press.
  EXPECT_TRUE(ui.consume_key(Key::N, Modifiers{.ctrl = true, .shift = true, .super = true}));  // super ignored
  EXPECT_TRUE(ui.key_presses().empty());

  ui.begin_frame(with_presses({{Key::Escape, kNoModifiers}}));  // a new frame replaces the input
  EXPECT_TRUE(ui.consume_key(Key::Escape, kNoModifiers));
}

TEST(UiContextTemps, ValuesByKey) {
  UiContext ui;
  EXPECT_FALSE(ui.temp_bool("quitter"));
  ui.set_temp("quitter", true);
  ui.set_temp("compteur", std::int64_t{3});
  EXPECT_EQ(ui.temp_bool("quitter"), std::optional<bool>(true));
  EXPECT_FALSE(ui.temp_bool("compteur"));  // not a bool
  EXPECT_EQ(std::get<std::int64_t>(*ui.get_temp("compteur")), 3);
  ui.set_temp("quitter", false);
  EXPECT_EQ(ui.temp_bool("quitter"), std::optional<bool>(false));
  ui.remove_temp("quitter");
  EXPECT_FALSE(ui.get_temp("quitter"));
}

TEST(UiContextRepaint, ImmediateAndEarliestDeadline) {
  UiContext ui;
  int wakes = 0;
  ui.set_waker([&] { ++wakes; });
  EXPECT_FALSE(ui.take_repaint_now());
  ui.request_repaint();
  EXPECT_TRUE(ui.take_repaint_now());
  EXPECT_FALSE(ui.take_repaint_now());

  const auto before = UiContext::Clock::now();
  // Only the earliest pending deadline is kept.
  ui.request_repaint_after(std::chrono::milliseconds(500));
  ui.request_repaint_after(std::chrono::milliseconds(100));   // earlier: replaces
  const auto after = UiContext::Clock::now();
  const int wakes_so_far = wakes;
  // A later deadline changes nothing, so the waker is not called.
  ui.request_repaint_after(std::chrono::milliseconds(2000));  // later: ignored, no wake
  EXPECT_EQ(wakes, wakes_so_far);
  const auto deadline = ui.take_repaint_deadline();
  ASSERT_TRUE(deadline);
  // The 100-ms request's, between the clock readings around it however long the calls took.
  EXPECT_GE(*deadline, before + std::chrono::milliseconds(100));
  EXPECT_LE(*deadline, after + std::chrono::milliseconds(100));
  EXPECT_FALSE(ui.take_repaint_deadline());

  // A command wakes the window system just as a repaint request does.
  ui.send(command::Show{});
  EXPECT_EQ(wakes, wakes_so_far + 1);
  ui.set_waker({});  // the window system is gone: requests still work, nobody is woken
  ui.request_repaint();
  EXPECT_EQ(wakes, wakes_so_far + 1);
}

TEST(UiContextCommands, FromManyThreadsInOrderPerThread) {
  UiContext ui;
  std::atomic<int> wakes{0};
  ui.set_waker([&] { ++wakes; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&ui, t] {
      for (int i = 0; i < 200; ++i) {
        // Width carries the thread index and height carries the sequence number, so the order
        // within each thread can be checked after the commands are interleaved.
        ui.send(command::SetInnerSize{static_cast<float>(t), static_cast<float>(i)});
        ui.request_repaint();
        ui.set_temp(fmt::format("t{}", t), std::int64_t{i});
      }
    });
  for (auto& th : threads) th.join();
  const auto commands = ui.take_commands();
  ASSERT_EQ(commands.size(), 800u);
  float last[4] = {-1, -1, -1, -1};
  for (const auto& c : commands) {
    const auto& size = std::get<command::SetInnerSize>(c);
    const int t = static_cast<int>(size.width);
    // Within one thread the heights must rise, meaning commands keep each thread's order even when
    // threads interleave.
    EXPECT_GT(size.height, last[t]);
    last[t] = size.height;
  }
  EXPECT_TRUE(ui.take_commands().empty());
  // 1600 wakes are 800 sends plus 800 repaint requests; set_temp adds none.
  EXPECT_EQ(wakes.load(), 1600);
  EXPECT_EQ(std::get<std::int64_t>(*ui.get_temp("t3")), 199);
}

TEST(InnerSize, KeptWithinTheScreensWorkArea) {
  struct Case {
    const char* what;
    InnerSize wanted, room, expected;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"room enough", {1360, 860}, {1920, 1050}, {1360, 860}},
      {"a 768-point screen with a panel", {1360, 860}, {1366, 740}, {1360, 740}},
      {"narrower and shorter", {1360, 860}, {800, 600}, {800, 600}},
      {"the room unknown", {1360, 860}, {0, nan}, {1360, 860}},
      {"a negative room", {1360, 860}, {-5, 700}, {1360, 700}},
  };
  // Each side is the smaller of the wanted and room values, except that a room side of zero, less
  // than zero or NaN leaves the wanted side as it is: a room of {-5, 700} gives {1360, 700}.
  for (const auto& c : cases) {
    const InnerSize got = fit_inner_size(c.wanted, c.room);
    EXPECT_EQ(got.width, c.expected.width) << c.what;
    EXPECT_EQ(got.height, c.expected.height) << c.what;
  }
}

}  // namespace
}  // namespace mardelion::host
