#pragma once
// The Delete key of the process tables (Processus and Détails).

#include "app/app_state.hpp"

namespace mardelion {

// Whether a press of Delete in this frame asks to end the selected process: no confirmation
// waits already and no widget holds the keyboard (typing in a field never ends a process).
// Modifiers are ignored.
bool delete_asks_to_end(const AppState& state);

}  // namespace mardelion
