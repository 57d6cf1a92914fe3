#pragma once
// Job threads for the actions that take seconds: each runs one operation of the core on its
// own detached thread, sends the outcome through the action-result channel and asks for a
// repaint, so the notice shows up without waiting for input.

#include <functional>
#include <string>
#include <variant>

#include "actions/process_target.hpp"
#include "actions/shell_execute.hpp"
#include "app/action_result.hpp"
#include "app/app_state.hpp"
#include "host/host.hpp"
#include "services/services.hpp"

namespace mardelion {

// A memory dump of one process.
struct DumpJob {
  ProcessTarget target;
  std::string name;
};

// A helper started for the user (opening a file, folder or address; running a program with
// administrator rights), whose verdict comes when it ends or has become the program.
struct HelperJob {
  PendingHelper helper;
  std::string success_text;
  bool success_stands = false;  // the text is true whatever the helper says (post_result_after)
};


// Starting, stopping or restarting one service.
struct ServiceControlJob {
  std::string name;
  ServiceAction action = ServiceAction::Start;
};

using Job = std::variant<DumpJob, HelperJob, ServiceControlJob>;

// "Vidage écrit : {path}", or the dump's error text; then a repaint.
void dump_job(DumpJob job, ActionSender results, host::UiContextPtr ctx);

// `success_text`, or the helper's failure (authentication refused, nothing to open it with…);
// then a repaint.
void helper_job(HelperJob job, ActionSender results, host::UiContextPtr ctx);

// Reports what starting a program or a helper gave: its error at once, the success at once
// when nothing more is to come, else a HelperJob that reports the helper's verdict. An empty
// success text reports failures only.
void report_launch(const AppState& state, std::string success_text, Result<Launch> launch);

// Shows a file just written: opens its folder and tells `written_text` ("Export : {path}"),
// which stands whatever the opening gives: its failure is told after it.
void show_written_file(const AppState& state, std::string written_text, std::string_view path);

// "Service {name} démarré|arrêté|redémarré", or the core's error text; then a repaint.
void service_control_job(ServiceControlJob job, ActionSender results, host::UiContextPtr ctx);

// The success text of a service action.
std::string service_action_text(std::string_view name, ServiceAction action);

// Runs body on an unnamed, detached thread. A thread that cannot be started ends the program
// ("failed to spawn thread").
void spawn_thread(std::function<void()> body);

// Clones the result sender and the context into an unnamed, detached thread running the job.
// A thread that cannot be started ends the program ("failed to spawn thread").
void spawn_job(const AppState& state, Job job);

}  // namespace mardelion
