#pragma once
// How a page asks the Détails page to show one process: the PID waits in the toolkit's
// temporary memory under "aller-au-pid" until the Détails page takes it, once.

#include <cstdint>
#include <optional>

#include "host/host.hpp"
#include "snapshot.hpp"

namespace mardelion {

inline constexpr const char* kGoToPidKey = "aller-au-pid";

// Stores the process's PID, replacing an earlier request. The caller then switches to Détails.
void request_go_to_pid(host::UiContext& ctx, const ProcessInfo& process);

// The waiting PID, removed as it is taken; nothing when none waits.
std::optional<uint32_t> take_go_to_pid(host::UiContext& ctx);

}  // namespace mardelion
