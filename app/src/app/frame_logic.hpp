#pragma once
// The application's per-frame logic, run by the window host every frame (also while the window
// is hidden): show and quit requests, closing to the notification area, the tray tooltip, the
// daily update check, the LAN token list, the collector's period and saving changed settings.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/lan_control.hpp"
#include "app/settings.hpp"
#include "host/host.hpp"
#include "result.hpp"
#include "snapshot.hpp"

namespace mardelion {

using FrameClock = std::chrono::steady_clock;

// The notification-area icon as the frame logic sees it. Without an icon (a bare X server)
// closing the window really exits and a start with "--tray" shows the window.
struct TrayHooks {
  std::function<bool()> available = [] { return false; };
  std::function<void(const std::string&)> set_tooltip;
};

// "Mardelion · CPU {:.0} % · RAM {:.0} %".
std::string tray_tooltip_text(const Snapshot& snapshot);

// No automatic check yet in this run, or more than a day since the last one; only with the
// setting on and outside the screenshot mode.
bool update_check_due(std::optional<FrameClock::time_point> last_check, FrameClock::time_point now,
                      bool check_updates, bool screenshot_mode);

// The collector's period: the setting while the window is shown; while hidden at least
// 3000 ms, unless a running server has viewers.
uint64_t collector_period(uint64_t setting, bool window_visible, const RunningLanServer* server);

// Replaces lan_tokens with the server's list when they differ; true when it did.
bool sync_lan_tokens(Settings& settings, std::vector<std::string> server_tokens);

// Tells the user when a save of the settings failed: "réglages non enregistrés : …".
void report_failed_save(const ActionSender& results, const Status& saved);

// Everything the frame logic reads and writes, owned by the application object.
struct FrameLogicParts {
  AppState& state;
  Settings& saved_settings;
  LanControl& lan;
  const std::function<Status(const Settings&)>& save;
  std::atomic<bool>& window_visible;
  std::atomic<bool>& show_requested;
  std::atomic<bool>& quit_requested;
  bool screenshot_mode;
  bool start_in_tray;
  uint64_t frame_count;  // frames drawn so far
  std::optional<FrameClock::time_point>& last_update_check;
  const TrayHooks& tray;
  const std::function<void()>& start_update_check;  // may be empty
};

// True when the window closes for good at the end of this frame (the program quits).
bool run_frame_logic(host::UiContext& ctx, FrameLogicParts& parts, FrameClock::time_point now);

}  // namespace mardelion
