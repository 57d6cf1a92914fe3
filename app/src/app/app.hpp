#pragma once
// The one application object that the window host drives for the whole run: it owns the
// state the pages receive, the collector thread, the action-result channel and its notice,
// and the last saved copy of the settings.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/action_result.hpp"
#include "app/app_state.hpp"
#include "app/command_line.hpp"
#include "app/frame_logic.hpp"
#include "app/lan_control.hpp"
#include "app/settings.hpp"
#include "app/settings_file.hpp"
#include "engine/collector_thread.hpp"
#include "host/host.hpp"
#include "integration/single_instance.hpp"
#include "platform/status_notifier.hpp"
#include "pages/screenshot.hpp"

namespace mardelion {

// How settings reach the disk; the program's own by default, a stand-in in tests.
struct SettingsStore {
  // The screenshot mode reads with LeaveTheFileAlone: it never moves the file aside nor writes it.
  std::function<LoadedSettings(SettingsRead)> load = [](SettingsRead mode) { return load_settings(mode); };
  std::function<Status(const Settings&)> save = [](const Settings& s) { return save_settings(s); };
};

class App {
 public:
  using Clock = std::chrono::steady_clock;

  // Builds everything in start-up order and starts the collector thread "collecte".
  App(host::UiContextPtr ctx, LaunchOptions launch, Clock::time_point started_at,
      SettingsStore store = {}, CollectorArgs collector_template = {});
  // Stops and joins the collector, so no thread of ours outlives the App.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Per-frame logic; runs also while the window is hidden.
  void logic(host::UiContext& ctx);
  // Per-frame drawing; runs inside an ImGui frame while the window is shown.
  void ui(host::UiContext& ctx);
  // The window closes for good: the collector is asked to stop.
  void on_exit();

  AppState& state() { return state_; }
  const AppState& state() const { return state_; }
  PageStates& pages() { return pages_; }
  const Settings& saved_settings() const { return saved_settings_; }
  uint64_t frame_count() const { return frame_count_; }
  std::optional<uint64_t> first_frame_ms() const { return first_frame_ms_; }
  bool screenshot_mode() const { return launch_.screenshot_dir.has_value(); }
  const std::shared_ptr<std::atomic<bool>>& window_visible() const { return window_visible_; }
  LanControl& lan() { return lan_; }
  const ScreenshotState& screenshot() const { return screenshot_; }

  // Takes the newest published sample into AppState unless the process list is held (the
  // "Figer" flag, or Ctrl held while the window has the focus). The history and alerts are
  // copied on every new sample either way.
  void refresh_data(bool ctrl_held_with_focus);

 private:
  AppState state_;
  PageStates pages_;
  ActionReceiver results_rx_;
  std::optional<Toast> toast_;
  Settings saved_settings_;
  SettingsStore store_;
  // The store's save, or nothing at all when the file holds settings this run could not read.
  std::function<Status(const Settings&)> save_;
  Clock::time_point started_at_;
  std::optional<uint64_t> first_frame_ms_;
  uint64_t frame_count_ = 0;
  LaunchOptions launch_;
  std::shared_ptr<std::atomic<bool>> window_visible_;
  std::shared_ptr<std::atomic<bool>> show_requested_;
  std::shared_ptr<std::atomic<bool>> quit_requested_;
  // The copy relaunched with administrator rights runs and asks this one to end.
  std::shared_ptr<std::atomic<bool>> handover_requested_;
  CollectorThread collector_;
  LanControl lan_;
  ScreenshotState screenshot_;
  std::optional<Clock::time_point> last_update_check_;
  std::shared_ptr<platform::StatusNotifier> tray_icon_;  // none in screenshot mode
  TrayHooks tray_;
  std::function<void()> start_update_check_;  // the daily automatic check
};

// The host's application creator: builds the App once the window exists and hands the host
// its three per-frame operations. The App lives as long as the host keeps the callbacks.
// `on_created`, when given, sees the new App (for tests that drive the real window).
host::AppCreator make_app_creator(LaunchOptions launch, App::Clock::time_point started_at,
                                  std::function<void(App&)> on_created = {}, SettingsStore store = {});

}  // namespace mardelion
