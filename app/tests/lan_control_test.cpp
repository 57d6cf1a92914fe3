// The LAN sharing control against a fake server: which settings changes start, restart or stop
// it, when paired devices are dropped, and how a failed start reaches the user.

#include <gtest/gtest.h>

#include "app/lan_control.hpp"

namespace mardelion {
namespace {

// Shared record of what the fake start hook saw: every config it was handed, including ones whose
// start then failed, how many fake servers were destroyed, and an optional error that makes the
// next starts fail.
struct FakeServerLog {
  std::vector<LanConfig> starts;
  int stopped = 0;
  std::optional<std::string> fail_with;
};

class FakeServer final : public RunningLanServer {
 public:
  FakeServer(FakeServerLog& log, LanConfig config) : log_(log), config_(std::move(config)) {}
  // Destruction is what counts as a stop, so a restart shows up as one more entry in starts plus
  // one more in stopped.
  ~FakeServer() override { ++log_.stopped; }
  std::vector<std::string> tokens() const override { return config_.tokens; }
  size_t viewer_count() const override { return 0; }
  uint16_t port() const override { return config_.port; }

 private:
  FakeServerLog& log_;
  LanConfig config_;
};

class LanControlTest : public ::testing::Test {
 protected:
  LanControlTest() {
    // The config is logged before the failure check, so a refused start still counts in starts;
    // the failed-start test relies on that count staying at 1.
    lan.start = [this](LanConfig config, std::shared_ptr<SharedState>) -> Result<std::unique_ptr<RunningLanServer>> {
      log.starts.push_back(config);
      if (log.fail_with) return error(*log.fail_with);
      return std::unique_ptr<RunningLanServer>(std::make_unique<FakeServer>(log, std::move(config)));
    };
    // A code and two paired tokens, so each test can see whether a start passes them on and
    // whether a change clears the list.
    settings.lan_code = "123456";
    settings.lan_tokens = {"a", "b"};
  }

  // Runs the real apply_lan_settings on this fixture's control, settings and shared state;
  // screenshot mode is off unless asked.
  void apply(bool screenshot = false) { apply_lan_settings(lan, settings, shared, screenshot); }

  FakeServerLog log;
  LanControl lan;
  Settings settings;
  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
};

TEST_F(LanControlTest, SharingOnStartsPortChangeRestartsOffStops) {
  settings.interval_ms = 2000;
  // With sharing off, the interval still reaches the shared state and nothing is started.
  apply();
  EXPECT_EQ(shared->interval_ms.load(), 2000u);
  EXPECT_TRUE(log.starts.empty());  // sharing is off

  settings.lan_enabled = true;
  settings.lan_port = 9001;
  apply();
  ASSERT_EQ(log.starts.size(), 1u);
  EXPECT_EQ(log.starts[0].port, 9001);
  EXPECT_EQ(log.starts[0].code, std::optional<std::string>("123456"));
  EXPECT_EQ(log.starts[0].tokens, (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(lan.server, nullptr);

  // Only the period changed: no restart, the collector gets it.
  settings.interval_ms = 500;
  apply();
  EXPECT_EQ(log.starts.size(), 1u);
  EXPECT_EQ(shared->interval_ms.load(), 500u);

  // A port change destroys the old server and starts a new one: starts goes to 2 and stopped to 1.
  settings.lan_port = 9002;
  apply();
  ASSERT_EQ(log.starts.size(), 2u);
  EXPECT_EQ(log.stopped, 1);
  EXPECT_EQ(lan.server->port(), 9002);
  EXPECT_EQ(settings.lan_tokens, (std::vector<std::string>{"a", "b"}));  // devices stay paired

  // Turning sharing off destroys the server and also clears running, so a later switch-on is
  // treated as a fresh start.
  settings.lan_enabled = false;
  apply();
  EXPECT_EQ(lan.server, nullptr);
  EXPECT_EQ(log.stopped, 2);
  EXPECT_FALSE(lan.running.has_value());
}

TEST_F(LanControlTest, WhichChangesUnpairTheDevices) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    bool tokens_kept;
  };
  const std::vector<Case> cases = {
      {"new code", [](Settings& s) { s.lan_code = "654321"; }, false},
      {"code no longer required", [](Settings& s) { s.lan_require_code = false; }, true},
      {"process sharing", [](Settings& s) { s.lan_show_processes = false; }, true},
      {"port", [](Settings& s) { s.lan_port = 9100; }, true},
  };
  // Each case gets a fresh control and settings, so an earlier case's server or cleared tokens
  // cannot leak into it; only the start hook, and therefore the log, is shared.
  for (const auto& c : cases) {
    Settings base;
    base.lan_enabled = true;
    base.lan_code = "123456";
    base.lan_tokens = {"a"};
    settings = base;
    LanControl control;
    control.start = lan.start;
    apply_lan_settings(control, settings, shared, false);
    c.change(settings);
    apply_lan_settings(control, settings, shared, false);
    // Of these changes, only a new code empties the paired list; the server must still be running
    // after every one.
    EXPECT_EQ(settings.lan_tokens.empty(), !c.tokens_kept) << c.what;
    EXPECT_NE(control.server, nullptr) << c.what;
  }

  // Requiring a code again while serving unpairs too.
  settings.lan_enabled = true;
  settings.lan_require_code = false;
  settings.lan_tokens = {"a"};
  // Served without a code first, so the next apply is a switch from no code to a required one.
  apply();
  settings.lan_require_code = true;
  apply();
  EXPECT_TRUE(settings.lan_tokens.empty());

  // A code changed while sharing is off keeps the list, also when sharing comes back.
  settings.lan_enabled = false;
  apply();
  settings.lan_tokens = {"z"};
  settings.lan_code = "111111";
  apply();
  settings.lan_enabled = true;
  apply();
  EXPECT_EQ(settings.lan_tokens, (std::vector<std::string>{"z"}));
}

TEST_F(LanControlTest, FailedStartShowsTheErrorUntilAValueChanges) {
  log.fail_with = "Adresse déjà utilisée (os error 98)";
  settings.lan_enabled = true;
  settings.lan_port = 7878;
  apply();
  EXPECT_EQ(lan.server, nullptr);
  EXPECT_EQ(lan.error, std::optional<std::string>("Partage LAN impossible sur le port 7878 : Adresse déjà utilisée (os error 98)"));
  // running stays set after the failure, so an apply with unchanged sharing values is not taken as
  // a reason to try again.
  ASSERT_TRUE(lan.running.has_value());

  // The port is free again, but nothing changed: no retry, the line stays.
  log.fail_with.reset();
  settings.interval_ms = 2000;
  apply();
  // Only the interval changed, so the free port is not tried: starts is still 1.
  EXPECT_EQ(log.starts.size(), 1u);
  EXPECT_TRUE(lan.error.has_value());

  // Off and on again retries.
  settings.lan_enabled = false;
  apply();
  // Switching off clears the error line.
  EXPECT_FALSE(lan.error.has_value());
  settings.lan_enabled = true;
  apply();
  EXPECT_EQ(log.starts.size(), 2u);
  EXPECT_NE(lan.server, nullptr);
  EXPECT_FALSE(lan.error.has_value());
}

TEST_F(LanControlTest, ScreenshotModeNeverShares) {
  settings.lan_enabled = true;
  // Screenshot mode wins over lan_enabled: no start is attempted at all.
  apply(/*screenshot=*/true);
  EXPECT_TRUE(log.starts.empty());
  EXPECT_EQ(lan.server, nullptr);
}

}  // namespace
}  // namespace mardelion
