#pragma once
// The "Mises à jour" block of the Réglages page's application card: the running version, the
// automatic check switch, one line for the update status and its buttons.

#include "app/app_state.hpp"

namespace mardelion {

void update_section(AppState& state);

}  // namespace mardelion
