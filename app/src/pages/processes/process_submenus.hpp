#pragma once
// Bodies of the "Priorité", "Mode d'efficacité" and "Affinité" submenus of the process menu.
// Each reads the process's current setting from the system in every frame it is drawn (no
// cache), applies a choice at once and posts the outcome. What they offer and post is in
// process_menus.hpp.

#include <cstdint>
#include <string_view>

#include "actions/process_actions.hpp"
#include "app/app_state.hpp"

namespace mardelion {

// A lowering that this program could not take back (see priority_rights.hpp) is not applied
// here: it waits in the confirmation dialog, which says that undoing it needs administrator
// rights. `name` is the process's name for that dialog.
void priority_menu(const ProcessTarget& target, std::string_view name, AppState& state);
void efficiency_menu(AppState& state, const ProcessTarget& target, std::string_view name);
void affinity_menu(const ProcessTarget& target, AppState& state);

// The check boxes of the affinity scroll area.
void affinity_grid(const AffinityMasks& masks, AppState& state, const ProcessTarget& target);

}  // namespace mardelion
