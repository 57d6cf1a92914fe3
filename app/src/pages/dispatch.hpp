#pragma once
// Fills the page area once per drawn frame: the placeholder until the first sample, then the
// page chosen in AppState.page. The Diagnostic, Démarrage, Sessions and Services frames are
// drawn here; the other pages are whole functions of their own.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/app_state.hpp"
#include "app/lan_control.hpp"

namespace mardelion {

void show_current_page(PageStates& pages, AppState& state, const RunningLanServer* lan);

// Whether a page's list loader is due: none ran yet, or at least `period_secs` whole seconds
// have passed since the last start (a clock that went back counts as no time).
bool loader_due(std::optional<std::chrono::steady_clock::time_point> last_load,
                std::chrono::steady_clock::time_point now, int64_t period_secs);

inline constexpr int64_t kStartupReloadSecs = 5;
inline constexpr int64_t kSessionsReloadSecs = 3;
inline constexpr int64_t kServicesReloadSecs = 3;

// The page frames drawn here, for the current ImGui window.
void diagnostic_frame(PageStates& pages, AppState& state);
void startup_frame(PageStates& pages, AppState& state);
void sessions_frame(PageStates& pages, AppState& state);
void services_frame(PageStates& pages, AppState& state);

}  // namespace mardelion
