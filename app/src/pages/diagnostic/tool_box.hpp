#pragma once
// The Diagnostic page's tool box, in its side panel: five collapsible tool cards ("Qui utilise
// ce port ?", "Qui bloque ce fichier ?", "Pourquoi mon PC rame ?", "Comparer deux instants",
// "Rapport de diagnostic"). A closed card runs nothing but its header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"

namespace mardelion {

// The port typed: trimmed of white space, an optional "+", then decimal digits up to 65535.
std::optional<uint16_t> parse_port(std::string_view text);

// From `cursor` on, the next process listening on `port` (one whose ports are unknown is passed
// over); the cursor moves past it.
const ProcessInfo* find_port_owner(std::span<const ProcessInfo> processes, std::size_t& cursor, uint16_t port);

// The answer when no listener was found: no process at all listens, or none of those whose
// ports could be read (the others' are closed to this user).
std::string_view no_port_owner_text(std::span<const ProcessInfo> processes);

// "{name} · PID {pid}" for every listener of the port, in list order; empty when none.
std::vector<std::string> port_owner_lines(std::span<const ProcessInfo> processes, uint16_t port);

// The path to look up: white space trimmed at both ends, then every double quote at either end.
std::string search_path(std::string_view typed);

// The side panel's body: a vertical scroll area with the tool box.
void diagnostic_tools_panel(DiagnosticPageState& page, AppState& state);
void tool_box(DiagnosticPageState& page, AppState& state);

void port_tool(std::string& port_text, const Snapshot& snapshot);
void file_lock_tool(DiagnosticPageState& page, AppState& state);

// One holder: "{name} · PID {pid}" and "Terminer", which asks the confirmation dialog to end
// that process (with the start the lookup read, so a successor on the PID is never ended).
void locker_row(const FileHolder& holder, std::optional<PendingConfirm>& pending);

}  // namespace mardelion
