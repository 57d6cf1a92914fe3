#pragma once
// What the user reads when the window system cannot be reached or a window cannot be made: the
// step that failed and its cause in French, with the library's own words where they add a detail.

#include <string>
#include <string_view>

namespace mardelion::host {

// The last error the window library reported: its code (0 = none) and its English description.
struct WindowSystemError {
  int code = 0;
  std::string description;
};

// `what` names the step that failed ("impossible de créer la fenêtre"). A missing or
// unreachable screen is said on its own, since it explains every step.
std::string window_system_failure(std::string_view what, const WindowSystemError& cause);

}  // namespace mardelion::host
