#pragma once
// The inspector: everything the shown sample knows about the selected process, and its most
// frequent actions. Redrawn every frame from the record; keeps nothing of its own.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "snapshot.hpp"

namespace mardelion {

// The first 12 ports, each in decimal.
std::vector<std::string> port_texts(std::span<const uint16_t> ports);

// The property list as (label, value) pairs, in order, without the ones whose value is empty.
std::vector<std::pair<std::string, std::string>> inspector_properties(const ProcessInfo& process);

// "{description} · {company}" without the empty parts.
std::string inspector_subtitle(const ProcessInfo& process);

// The side panel's body: a scroll area holding process_inspector.
void inspector_panel(const ProcessInfo& process, ProcessesPageState& page, AppState& state);
void process_inspector(const ProcessInfo& process, ProcessesPageState& page, AppState& state);
void inspector_header(const ProcessInfo& process, ProcessesPageState& page);
void inspector_close_button(ProcessesPageState& page);
void inspector_actions(const ProcessInfo& process, AppState& state);

}  // namespace mardelion
