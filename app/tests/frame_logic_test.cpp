// The per-frame logic: window requests, closing to the notification area, the collector's
// period, the LAN token list and saving changed settings once, with a fake LAN server.

#include <gtest/gtest.h>

#include <variant>

#include "app/frame_logic.hpp"
#include "support/imgui_harness.hpp"

namespace mardelion {
namespace {

// The fake server reads its tokens and viewer count through pointers to fixture fields. A test can
// change what the running server reports between frames without restarting it. The destructor
// counts each stop.
class FakeLan final : public RunningLanServer {
 public:
  FakeLan(std::vector<std::string>* tokens, size_t* viewers, uint16_t port, int* stops)
      : tokens_(tokens), viewers_(viewers), port_(port), stops_(stops) {}
  ~FakeLan() override { ++*stops_; }
  std::vector<std::string> tokens() const override { return *tokens_; }
  size_t viewer_count() const override { return *viewers_; }
  uint16_t port() const override { return port_; }

 private:
  std::vector<std::string>* tokens_;
  size_t* viewers_;
  uint16_t port_;
  int* stops_;
};

// Counts the commands holding alternative C. It is used to check that a window command was issued
// once or not at all.
template <class C>
int count_of(const std::vector<host::WindowCommand>& commands) {
  int n = 0;
  for (const auto& c : commands) n += std::holds_alternative<C>(c) ? 1 : 0;
  return n;
}

class FrameLogicTest : public ::testing::Test {
 protected:
  // `saved` starts equal to `state.settings`, so a run sees no change until a test edits the
  // settings. The fake start copies the config's tokens into `server_tokens`, which the FakeLan
  // then reports back. Failures sent through `results_tx` land in `results`.
  FrameLogicTest() {
    state.shared = std::make_shared<SharedState>();
    state.results_tx = results.sender();
    state.ctx = harness.ui_ptr();
    lan.start = [this](LanConfig config, std::shared_ptr<SharedState>) -> Result<std::unique_ptr<RunningLanServer>> {
      started_ports.push_back(config.port);
      server_tokens = config.tokens;
      return std::unique_ptr<RunningLanServer>(
          std::make_unique<FakeLan>(&server_tokens, &viewers, config.port, &stops));
    };
    saved = state.settings;
  }

  // One frame: it begins with the current `input`, runs the frame logic, and returns the window
  // commands it queued. frame_count defaults to 10; the start-in-tray test passes low counts
  // itself.
  std::vector<host::WindowCommand> run(uint64_t frame_count = 10) {
    harness.ui().begin_frame(input);
    FrameLogicParts parts{state,          saved,          lan,   save,  window_visible, show_requested,
                          quit_requested, screenshot,     start_in_tray, frame_count, last_check, tray,
                          start_update};
    run_frame_logic(harness.ui(), parts, now);
    return harness.ui().take_commands();
  }

  testing::ImGuiHarness harness;
  host::UiContext::FrameInput input;
  AppState state;
  ActionReceiver results;
  Settings saved;
  LanControl lan;
  std::vector<Settings> saves;
  std::optional<std::string> save_error;
  // Records every save attempt and fails with `save_error` while one is set.
  std::function<Status(const Settings&)> save = [this](const Settings& s) -> Status {
    saves.push_back(s);
    if (save_error) return error(*save_error);
    return ok_status();
  };
  std::atomic<bool> window_visible{true};
  std::atomic<bool> show_requested{false};
  std::atomic<bool> quit_requested{false};
  bool screenshot = false;
  bool start_in_tray = false;
  std::optional<FrameClock::time_point> last_check;
  bool tray_present = false;
  std::vector<std::string> tooltips;
  // The first hook reports `tray_present` as the icon's presence; the second records each tooltip
  // set.
  TrayHooks tray{[this] { return tray_present; }, [this](const std::string& t) { tooltips.push_back(t); }};
  int update_checks = 0;
  std::function<void()> start_update = [this] { ++update_checks; };
  FrameClock::time_point now = FrameClock::now();

  std::vector<uint16_t> started_ports;
  std::vector<std::string> server_tokens;
  size_t viewers = 0;
  int stops = 0;
};

// Show, Restore and Focus come in that order. The flag is cleared, so a second frame issues
// nothing.
TEST_F(FrameLogicTest, ShowRequestIsConsumedOnceAndBringsTheWindowBack) {
  window_visible = false;
  show_requested = true;
  auto commands = run();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<host::command::Show>(commands[0]));
  EXPECT_TRUE(std::holds_alternative<host::command::Restore>(commands[1]));
  EXPECT_TRUE(std::holds_alternative<host::command::Focus>(commands[2]));
  EXPECT_TRUE(window_visible);
  EXPECT_FALSE(show_requested);
  EXPECT_TRUE(run().empty());
}

TEST_F(FrameLogicTest, ClosingHidesOnlyWithAnIconAndOutsideTheScreenshotMode) {
  struct Case {
    const char* what;
    bool tray;
    bool close_to_tray;
    bool screenshot;
    bool hides;
  };
  // Hiding needs all three: an icon, the setting on, and no screenshot mode.
  const Case cases[] = {
      {"icon present", true, true, false, true},
      {"no icon (bare X server)", false, true, false, false},
      {"setting off", true, false, false, false},
      {"screenshot mode", true, true, true, false},
  };
  for (const auto& c : cases) {
    tray_present = c.tray;
    state.settings.close_to_tray = c.close_to_tray;
    // `saved` follows the case's settings, so no save is triggered by the case change.
    saved = state.settings;
    screenshot = c.screenshot;
    window_visible = true;
    input.close_requested = true;
    const auto commands = run();
    EXPECT_EQ(count_of<host::command::CancelClose>(commands), c.hides ? 1 : 0) << c.what;
    EXPECT_EQ(count_of<host::command::Hide>(commands), c.hides ? 1 : 0) << c.what;
    EXPECT_EQ(window_visible.load(), !c.hides) << c.what;
    EXPECT_EQ(state.tray_available, c.tray) << c.what << ": the Réglages page tells it";
  }
}

TEST_F(FrameLogicTest, QuitRequestsCloseForGoodEvenWhileHidden) {
  tray_present = true;
  window_visible = false;
  // The "quitter" temp flag turns the close request into a real Close, although an icon is present
  // and the window is hidden.
  harness.ui().set_temp("quitter", true);
  input.close_requested = true;
  auto commands = run();
  EXPECT_TRUE(quit_requested);
  EXPECT_EQ(count_of<host::command::Close>(commands), 1);
  EXPECT_EQ(count_of<host::command::Hide>(commands), 0);
  // Never cleared: every later frame asks again.
  EXPECT_EQ(count_of<host::command::Close>(run()), 1);
}

TEST_F(FrameLogicTest, TrayStartHidesTheFirstFramesUnlessAShowRequestCame) {
  tray_present = true;
  start_in_tray = true;
  window_visible = false;
  // Frame 0 with an icon and start_in_tray hides the window.
  EXPECT_EQ(count_of<host::command::Hide>(run(0)), 1);
  show_requested = true;
  // A pending show request cancels that hiding at frame 1.
  EXPECT_EQ(count_of<host::command::Hide>(run(1)), 0);
  window_visible = false;
  EXPECT_EQ(count_of<host::command::Hide>(run(3)), 0);  // three frames drawn
  tray_present = false;
  EXPECT_EQ(count_of<host::command::Hide>(run(0)), 0);  // no icon: the window shows
  EXPECT_TRUE(window_visible);                          // and the collector keeps its pace
  EXPECT_EQ(state.shared->interval_ms.load(), state.settings.interval_ms);
}

TEST_F(FrameLogicTest, CollectorPeriodFollowsVisibilityAndViewers) {
  struct Case {
    uint64_t setting;
    bool visible;
    bool server;
    size_t viewers;
    uint64_t period;
  };
  // Worked cases. A visible window keeps its setting (500 → 500). Hidden with no viewers, the
  // period becomes at least 3000 (500 → 3000, but 4000 stays 4000). Two LAN viewers keep 500 even
  // while hidden.
  const Case cases[] = {
      {500, true, false, 0, 500},   {500, false, false, 0, 3000}, {4000, false, false, 0, 4000},
      {500, false, true, 0, 3000},  {500, false, true, 2, 500},   {1000, true, true, 0, 1000},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens;
    size_t viewer_count = c.viewers;
    int stopped = 0;
    // A stack server, destroyed at the end of each pass; it counts into the local `stopped`, not
    // the fixture's `stops`.
    FakeLan server(&tokens, &viewer_count, 1, &stopped);
    EXPECT_EQ(collector_period(c.setting, c.visible, c.server ? &server : nullptr), c.period)
        << c.setting << " visible " << c.visible << " viewers " << c.viewers;
  }
  // The same rule through a whole frame: a hidden window at 500 ms sets the shared interval to
  // 3000.
  state.settings.interval_ms = 500;
  saved = state.settings;
  window_visible = false;
  run();
  EXPECT_EQ(state.shared->interval_ms.load(), 3000u);
}

TEST_F(FrameLogicTest, SettingsChangeIsAppliedAndSavedOnce) {
  state.settings.lan_enabled = true;
  state.settings.lan_port = 9001;
  run();
  run();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].lan_port, 9001);
  EXPECT_EQ(started_ports, (std::vector<uint16_t>{9001}));
  // After saving, `saved` holds the same settings as the state, so the next frame sees no change.
  EXPECT_EQ(saved, state.settings);

  // A port change restarts the server; switching sharing off stops it.
  state.settings.lan_port = 9002;
  run();
  EXPECT_EQ(started_ports, (std::vector<uint16_t>{9001, 9002}));
  // The server for 9001 was destroyed when 9002 started.
  EXPECT_EQ(stops, 1);
  state.settings.lan_enabled = false;
  run();
  EXPECT_EQ(lan.server, nullptr);
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(saves.size(), 3u);
}

TEST_F(FrameLogicTest, NewPairingIsCopiedAndSavedInTheSameFrame) {
  state.settings.lan_enabled = true;
  run();
  ASSERT_EQ(saves.size(), 1u);
  // The running fake now reports a new token. The next frame copies it into the settings and saves
  // it, without a restart.
  server_tokens.push_back("jeton");
  run();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[1].lan_tokens, (std::vector<std::string>{"jeton"}));
  EXPECT_EQ(started_ports.size(), 1u);  // the token list is no reason to restart
}

TEST_F(FrameLogicTest, FailedSaveIsReportedOnceAndScreenshotModeNeverSaves) {
  save_error = "Permission non accordée (os error 13)";
  state.settings.interval_ms = 2000;
  run();
  run();
  // The failed save is not retried on the second frame, and only one error message is sent.
  EXPECT_EQ(saves.size(), 1u);
  const auto messages = results.take_all();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (ActionResult{false, "réglages non enregistrés : Permission non accordée (os error 13)"}));

  // In screenshot mode `saved` still follows the change (500), but the save function is never
  // called.
  screenshot = true;
  state.settings.interval_ms = 500;
  run();
  EXPECT_EQ(saves.size(), 1u);
  EXPECT_EQ(saved.interval_ms, 500u);
}

TEST_F(FrameLogicTest, TooltipEveryFifthSampleAndDailyUpdateCheck) {
  tray_present = true;
  run();
  ASSERT_EQ(tooltips.size(), 1u);
  EXPECT_EQ(tooltips[0], "Mardelion · CPU 0 % · RAM 0 %");  // before the first sample
  Snapshot s;
  s.sequence = 3;
  publish_tick(*state.shared, s, 1.0, {});
  run();
  // Sequence 3 brings no new tooltip.
  EXPECT_EQ(tooltips.size(), 1u);

  // CPU 12.6 rounds to 13. RAM in use is (total − available) / total: (1000 − 250) / 1000 = 75 %.
  // An `available` above the total gives 0 %.
  Snapshot busy;
  busy.cpu.total = 12.6f;
  busy.memory.total = 1000;
  busy.memory.available = 2000;  // more than the total: nothing in use
  EXPECT_EQ(tray_tooltip_text(busy), "Mardelion · CPU 13 % · RAM 0 %");
  busy.memory.available = 250;
  EXPECT_EQ(tray_tooltip_text(busy), "Mardelion · CPU 13 % · RAM 75 %");

  EXPECT_EQ(update_checks, 1);  // the first frame starts one
  const auto day = std::chrono::seconds(86'400);
  // Exactly one day after the last check is not yet due; one second more is. Without a previous
  // check, false as the third argument or true as the fourth makes it not due.
  EXPECT_FALSE(update_check_due(now, now + day, true, false));
  EXPECT_TRUE(update_check_due(now, now + day + std::chrono::seconds(1), true, false));
  EXPECT_FALSE(update_check_due(std::nullopt, now, false, false));
  EXPECT_FALSE(update_check_due(std::nullopt, now, true, true));
}

}  // namespace
}  // namespace mardelion
