#pragma once
// Bodies of the "Priorité", "Mode d'efficacité" and "Affinité" submenus of the process menu.
// Each reads the process's current setting from the system in every frame it is drawn (no
// cache), applies a choice at once and posts the outcome. What they offer and post is in
// process_menus.hpp.

#include <cstdint>

#include "actions/process_actions.hpp"
#include "app/app_state.hpp"

namespace mardelion {

void priority_menu(const ProcessTarget& target, AppState& state);
void efficiency_menu(AppState& state, const ProcessTarget& target);
void affinity_menu(const ProcessTarget& target, AppState& state);

// The check boxes of the affinity scroll area.
void affinity_grid(const AffinityMasks& masks, AppState& state, const ProcessTarget& target);

}  // namespace mardelion
