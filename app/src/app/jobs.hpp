#pragma once
// Job threads for the actions that take seconds: each runs one operation of the core on its
// own detached thread, sends the outcome through the action-result channel and asks for a
// repaint, so the notice shows up without waiting for input.

#include <string>
#include <variant>

#include "actions/process_target.hpp"
#include "app/action_result.hpp"
#include "app/app_state.hpp"
#include "host/host.hpp"

namespace mardelion {

// A memory dump of one process.
struct DumpJob {
  ProcessTarget target;
  std::string name;
};

using Job = std::variant<DumpJob>;

// "Vidage écrit : {path}", or the dump's error text; then a repaint.
void dump_job(DumpJob job, ActionSender results, host::UiContextPtr ctx);

// Clones the result sender and the context into an unnamed, detached thread running the job.
// A thread that cannot be started ends the program ("failed to spawn thread").
void spawn_job(const AppState& state, Job job);

}  // namespace mardelion
