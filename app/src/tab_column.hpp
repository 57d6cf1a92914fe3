#pragma once
// The column along the window's left edge: one tab per page and, at its foot, "Mini", the
// update badge and the LAN badge.

#include <cstddef>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/lan_control.hpp"

namespace mardelion {

inline constexpr float kTabColumnWidth = 92;

// What the column's foot shows besides "Mini".
struct TabColumnExtras {
  const RunningLanServer* lan = nullptr;   // the running sharing server, if any
  std::optional<std::string> offered_update;  // the release version while one is available
};

// "Diagnostic · 3" when there are findings; the page's title otherwise.
std::string tab_text(Page page, std::size_t alert_count);

// The text a tab `height` high shows: tab_text on one line when it fits the tab's width. Else
// the count of findings, the tab's point, stays whole: on a second line when the tab is high
// enough for two, or after the word cut with "…".
std::string tab_label(Page page, std::size_t alert_count, float height);

// The height of each tab when `available` points are left for the nine tabs and their gaps:
// 40, less in a short window so the column stays whole, never below 24.
float tab_height_for(float available);

// The contents of the column (the panel itself is the drawing root's).
void tab_bar(AppState& state, const TabColumnExtras& extras);

}  // namespace mardelion
