#pragma once
// The Diagnostic page: the analyser's findings as cards on the left, the tool box in a fixed
// 340-point panel on the right.

#include "app/app_state.hpp"

namespace mardelion {

void diagnostic_page(DiagnosticPageState& page, AppState& state);

}  // namespace mardelion
