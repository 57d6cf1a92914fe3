#pragma once
// The Réglages page's "Application" card: the system integration switches, the window's
// behaviour, the refresh period, the relaunch with administrator rights, the updates block and
// the programs the analyser must never flag.

#include <chrono>

#include "app/app_state.hpp"

namespace mardelion {

// Reads what the system holds for the integration switches when nothing was read yet or at
// least 2 whole seconds have passed; only while the page is shown.
void refresh_integration_cache(IntegrationState& cache, std::chrono::steady_clock::time_point now);

void settings_app_section(IntegrationState& cache, AppState& state);

}  // namespace mardelion
