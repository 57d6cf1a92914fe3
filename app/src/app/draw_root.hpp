#pragma once
// The application's per-frame drawing root: takes the newest sample (unless the process list is
// held), lays out the compact view or the tab column and page area, hosts the confirmation and
// new-task dialogs and shows the Toast; in screenshot mode it drives the capture.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/action_result.hpp"
#include "app/app_state.hpp"
#include "app/lan_control.hpp"
#include "host/host.hpp"
#include "pages/screenshot.hpp"

namespace mardelion {

// Copies the history and alerts of a newly published sample, and takes the sample itself
// unless the list is held (the "Figer" flag, or Ctrl held while the window has the focus).
void refresh_live_data(AppState& state, PageStates& pages, bool ctrl_held_with_focus);

// The page area's body: the LAN error line in red, then the page dispatch.
void central_panel(AppState& state, PageStates& pages, const RunningLanServer* lan,
                   const std::optional<std::string>& lan_error);

// Escape closes the top-most open menu (a submenu before the menu that opened it), before the
// pages draw: it never reaches a dialog while a menu lies over it.
void close_menu_on_escape(host::UiContext& ctx);

// Everything the drawing root reads and writes, owned by the application object.
struct DrawRootParts {
  AppState& state;
  PageStates& pages;
  ActionReceiver& results_rx;
  std::optional<Toast>& toast;
  const LanControl& lan;
  std::optional<std::string> offered_update;  // the release version while one is available
  ScreenshotState& screenshot;
  const std::optional<std::filesystem::path>& screenshot_dir;
  uint64_t first_frame_ms;
};

// Everything after the frame count and first-frame time, in order.
void draw_root(host::UiContext& ctx, DrawRootParts& parts, std::chrono::steady_clock::time_point now);

}  // namespace mardelion
