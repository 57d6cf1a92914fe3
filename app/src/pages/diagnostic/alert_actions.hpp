#pragma once
// The action row under the expanded anomaly card: end the process (through the confirmation
// dialog), suspend or resume the thread a stuck-thread finding names, the process menu, and
// "C'est normal, ne plus signaler". Every action aims at the process the finding is about:
// when its PID now belongs to another process, the row acts on nothing and says so.

#include "actions/process_target.hpp"
#include "app/app_state.hpp"
#include "engine/alert.hpp"
#include "snapshot.hpp"

namespace mardelion {

// Whether `process` (the snapshot's process under the alert's PID) is the one the finding is
// about: both starts known and more than 2 s apart means the PID was reused meanwhile.
bool is_alert_process(const Snapshot& snapshot, const ProcessInfo& process, const Alert& alert);

// The finding's process as an action target: its PID and the start the analyser saw.
ProcessTarget alert_target(const Snapshot& snapshot, const ProcessInfo& process, const Alert& alert);

// "C'est normal, ne plus signaler": the lower-cased name goes into the shared ignored set and
// the settings' list, and every alert of exactly that name leaves `state.alerts`.
void silence_alert(AppState& state, const Alert& alert);

// The row; `process` is the snapshot's process under the alert's PID, or null. An ended finding
// (its card kept in place under the pointer) shows the buttons of a live one, greyed: the row
// keeps its height and does nothing, whether its process is still there or not.
void alert_actions(const ProcessInfo* process, AppState& state, const Alert& alert, bool ended = false);

}  // namespace mardelion
