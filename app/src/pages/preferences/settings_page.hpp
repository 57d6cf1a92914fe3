#pragma once
// The Réglages page: the LAN card and the Application card, side by side when the page is
// wide enough. It edits the live settings; the frame logic applies and saves them.

#include "app/app_state.hpp"
#include "app/lan_control.hpp"

namespace mardelion {

void settings_page(SettingsPageState& page, AppState& state, const RunningLanServer* lan);

// The cards' frame on this page.
void settings_card_title(const char* title);

}  // namespace mardelion
