// The application object's frame, headless, through App::logic and App::ui: the tab column
// switches pages, "Mini" and "Agrandir" go to the compact view and back, its "×" only stores a
// confirmation, and a changed port restarts sharing once and switching it off stops it.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "support/imgui_harness.hpp"
#include "support/update_fakes.hpp"

namespace mardelion {
namespace {

// A fake server that counts its own destruction in a caller-owned int. Replacing or dropping the
// unique_ptr that holds it destroys it, so `stops` counts each server the frame logic let go. It
// reports no tokens, no viewers and the port it was started with.
class CountingLan final : public RunningLanServer {
 public:
  CountingLan(uint16_t port, int* stops) : port_(port), stops_(stops) {}
  ~CountingLan() override { ++*stops_; }
  std::vector<std::string> tokens() const override { return {}; }
  size_t viewer_count() const override { return 0; }
  uint16_t port() const override { return port_; }

 private:
  uint16_t port_;
  int* stops_;
};

class FrameAppTest : public ::testing::Test {
 protected:
  FrameAppTest() {
    // The store reads default settings and records every Settings it is asked to write, always
    // succeeding.
    SettingsStore store{[](SettingsRead) { return Settings{}; }, [this](const Settings& s) -> Status {
                          saves.push_back(s);
                          return ok_status();
                        }};
    app = std::make_unique<App>(harness.ui_ptr(), LaunchOptions{}, App::Clock::now(), store);
    app->state().shared->request_stop();
    app->state().update_service = testing::offline_update_service();
    // Every start request records its port and hands back a CountingLan. `ports` lists the starts
    // in order, and `stops` counts the servers destroyed.
    app->lan().start = [this](LanConfig config, std::shared_ptr<SharedState>) -> Result<std::unique_ptr<RunningLanServer>> {
      ports.push_back(config.port);
      return std::unique_ptr<RunningLanServer>(std::make_unique<CountingLan>(config.port, &stops));
    };
    // One published process, pid 77 "gcc" at 50 % CPU, gives the compact view a row. Its "×" then
    // targets pid 77.
    Snapshot s;
    s.sequence = 1;
    ProcessInfo p;
    p.pid = 77;
    p.name = "gcc";
    p.cpu = 50;
    s.processes.push_back(p);
    publish_tick(*app->state().shared, s, 1.0, {});
  }

  // Runs logic before ui, once per frame. Each bare_frame given this closure is one whole
  // application frame.
  std::function<void()> frame() {
    return [this] {
      app->logic(harness.ui());
      app->ui(harness.ui());
    };
  }
  // Four frames per click. The first lays the text out so it can be found, and the second moves
  // the pointer onto its centre so the item is hovered. The third presses and the fourth releases.
  // If the text is missing, ASSERT_NE only leaves this helper, and the test goes on.
  void click_text(const char* text) {
    harness.bare_frame(frame());
    const auto* found = harness.find_text(text);
    ASSERT_NE(found, nullptr) << text;
    harness.move_mouse(ImVec2((found->min.x + found->max.x) / 2, (found->min.y + found->max.y) / 2));
    harness.bare_frame(frame());
    harness.press_mouse();
    harness.bare_frame(frame());
    harness.release_mouse();
    harness.bare_frame(frame());
  }

  testing::ImGuiHarness harness;
  std::vector<Settings> saves;
  std::vector<uint16_t> ports;
  int stops = 0;
  // Declared last, so it is destroyed first, while `stops`, `ports`, `saves` and the harness its
  // callbacks point to still exist.
  std::unique_ptr<App> app;
};

TEST_F(FrameAppTest, TabsMiniAndBackAndTheCrossOfTheCompactView) {
  click_text("Sessions");
  EXPECT_EQ(app->state().page, Page::Users);
  click_text("Mini");
  EXPECT_TRUE(app->state().mini);
  // In the compact view "×" only records a pending EndTask confirmation for pid 77; nothing is
  // ended here.
  click_text("×");
  ASSERT_TRUE(app->state().pending.has_value());
  EXPECT_EQ(app->state().pending->target, 77u);
  EXPECT_EQ(app->state().pending->kind, ConfirmKind::EndTask);
  // Cleared so that no confirmation is pending while "Agrandir" is clicked.
  app->state().pending.reset();
  click_text("Agrandir");
  EXPECT_FALSE(app->state().mini);
  EXPECT_EQ(app->state().page, Page::Users);  // the same page as before
}

TEST_F(FrameAppTest, SettingsSavedOnceAndSharingRestartedThenStopped) {
  // Saves made while the application was built are not counted; only the difference is checked.
  const size_t saved_at_start = saves.size();
  app->state().settings.lan_enabled = true;
  app->state().settings.lan_port = 9001;
  // Three frames but a single extra save: the changed settings are saved once, not on every frame.
  for (int i = 0; i < 3; ++i) harness.bare_frame(frame());
  EXPECT_EQ(saves.size(), saved_at_start + 1);
  EXPECT_EQ(ports, (std::vector<uint16_t>{9001}));

  // A new port costs one frame: the server on 9002 is started, and the one on 9001 is destroyed
  // (stops 1).
  app->state().settings.lan_port = 9002;
  harness.bare_frame(frame());
  EXPECT_EQ(ports, (std::vector<uint16_t>{9001, 9002}));
  EXPECT_EQ(stops, 1);
  harness.bare_frame(frame());
  EXPECT_NE(harness.find_text("LAN · 0"), nullptr);

  // Three saves in all: sharing on at 9001, the move to 9002, and sharing off.
  app->state().settings.lan_enabled = false;
  harness.bare_frame(frame());
  harness.bare_frame(frame());
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(harness.find_text("LAN · 0"), nullptr);
  EXPECT_EQ(saves.size(), saved_at_start + 3);
}

// The screenshot mode draws as if the pointer were away: under Xvfb the pointer sits at the
// screen's centre, on the process table, where the anomaly banner waits for it to leave.
TEST(FrameAppScreenshot, DrawsAsIfThePointerWereAway) {
  // Both passes build the same application; only screenshot_dir differs.
  for (const bool screenshot : {false, true}) {
    testing::ImGuiHarness harness;
    LaunchOptions launch;
    if (screenshot) launch.screenshot_dir = std::filesystem::temp_directory_path() / "mardelion-jamais-ecrit";
    SettingsStore store{[](SettingsRead) { return Settings{}; }, [](const Settings&) { return ok_status(); }};
    App app(harness.ui_ptr(), launch, App::Clock::now(), store);
    app.state().shared->request_stop();
    app.state().update_service = testing::offline_update_service();
    Snapshot s;
    s.sequence = 1;
    // Forty rows so that the table reaches the spot the pointer is moved to.
    for (uint32_t pid = 1; pid <= 40; ++pid) {
      ProcessInfo p;
      p.pid = pid;
      p.name = "processus" + std::to_string(pid);
      s.processes.push_back(p);
    }
    Alert alert;
    alert.kind = AlertKind::CpuHog;
    alert.pid = 7;
    alert.name = "processus7";
    // The CpuHog alert for pid 7 is what brings the "1 comportement inhabituel" banner.
    publish_tick(*app.state().shared, s, 1.0, {alert});
    harness.move_mouse(ImVec2(680, 600));  // on the table, as the display's pointer is
    for (int i = 0; i < 3; ++i)
      harness.bare_frame([&] {
        app.logic(harness.ui());
        app.ui(harness.ui());
      });
    // The banner text must be drawn exactly when the screenshot mode is on.
    EXPECT_EQ(harness.find_text("1 comportement inhabituel") != nullptr, screenshot)
        << (screenshot ? "the banner waits in the picture" : "the banner does not wait for the pointer");
  }
}

}  // namespace
}  // namespace mardelion
