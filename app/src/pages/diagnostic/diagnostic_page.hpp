#pragma once
// The Diagnostic page: the analyser's findings as cards on the left, the tool box in a fixed
// 340-point panel on the right; on a narrow page the tool box follows the cards instead, in
// the same scroll area, so the cards keep a readable width.

#include "app/app_state.hpp"

namespace mardelion {

// Whether the tool box fits beside the cards on a page that wide: the cards keep at least
// 440 points (a page of about 780 points, a window of about 900).
bool diagnostic_tools_beside(float page_width);

void diagnostic_page(DiagnosticPageState& page, AppState& state);

}  // namespace mardelion
