#pragma once
// The actions menu of one process, the same wherever it opens (table rows, the inspector's
// "Plus…", other pages). Drawn anew every frame from the record the caller passes, inside an
// open popup. Ending a process or its tree is only requested (a PendingConfirm); everything
// else runs at once and posts its outcome.

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "snapshot.hpp"

namespace mardelion {

// The process name reduced to ASCII letters, digits, "-", "." and "_": safe in an address
// without escaping.
std::string search_query_text(std::string_view name);

// The web search address for a process name.
std::string web_search_address(std::string_view name);

// The confirmation request for ending this process (or its tree), with when it started so
// that the confirmed action cannot reach a successor on the same PID.
PendingConfirm end_request(ConfirmKind kind, const Snapshot& snapshot, const ProcessInfo& process);

// The menu's body; call it between BeginPopup… and EndPopup.
void process_context_menu(AppState& state, const ProcessInfo& process);

}  // namespace mardelion
