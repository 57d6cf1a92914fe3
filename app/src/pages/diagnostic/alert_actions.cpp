/*
 * Draws the action row for one alert and decides whether the live process is still the one alerted
 * on. is_alert_process compares start times within two seconds. alert_target carries the alert's
 * start time into the target. alert_actions uses both before offering to end the process, suspend
 * or resume its thread, or open the process menu. silence_alert stores the lowered name as ignored
 * and drops every alert with that name.
 */
#include "pages/diagnostic/alert_actions.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <optional>

#include "actions/process_actions.hpp"
#include "actions/process_target.hpp"
#include "pages/processes/process_context_menu.hpp"
#include "text/unicode_lower.hpp"
#include "theme/palette.hpp"
#include "widgets/controls.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion {
namespace {

constexpr uint64_t kStartTolerance = 2;

}  // namespace

bool is_alert_process(const Snapshot& snapshot, const ProcessInfo& process, const Alert& alert) {
  const auto seen = start_secs_in(snapshot, process);
  // When either start time is unknown the check cannot tell, so it treats the process as the
  // alerted one.
  if (!alert.started_secs || !seen) return true;
  // Takes the absolute difference without signed arithmetic. For example, seen 100 and started 103
  // give a gap of 3, over the tolerance, so it is not the alert's process.
  const uint64_t gap = *seen > *alert.started_secs ? *seen - *alert.started_secs : *alert.started_secs - *seen;
  return gap <= kStartTolerance;
}

ProcessTarget alert_target(const Snapshot& snapshot, const ProcessInfo& process, const Alert& alert) {
  ProcessTarget target = target_of(snapshot, process);
  // The alert's own start time overrides the one target_of gave, so actions aim at the process the
  // alert saw.
  if (alert.started_secs) target.started_secs = alert.started_secs;
  return target;
}

void silence_alert(AppState& state, const Alert& alert) {
  const std::string lower = unicode_lower(alert.name);
  if (state.shared) add_ignored(*state.shared, lower);
  // The name is stored lower-cased: in the shared store when one exists, and in the settings
  // either way.
  state.settings.ignored.push_back(lower);
  const std::string name = alert.name;  // `alert` may be one of the alerts removed below
  std::erase_if(state.alerts, [&](const Alert& a) { return a.name == name; });
}

void alert_actions(const ProcessInfo* process, AppState& state, const Alert& alert, bool ended) {
  const Snapshot& snapshot = *state.snapshot;
  // An ended alert still shows its buttons, drawn disabled, but with no process none of them can
  // act.
  if (ended) {
    process = nullptr;
  } else if (process && !is_alert_process(snapshot, *process, alert)) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
    ui::wrapped_text(fmt::format("Le processus {} n'existe plus : ce PID appartient maintenant à {}.", alert.pid,
                                 process->name));
    ImGui::PopStyleColor();
    process = nullptr;
  }
  ImGui::BeginDisabled(ended);
  ui::FlowRow row;
  if (process || ended) {
    const std::optional<ProcessTarget> target =
        process ? std::optional(alert_target(snapshot, *process, alert)) : std::nullopt;
    row.place(ui::colored_button_width("Terminer"));
    if (ui::colored_button("Terminer", theme::kError.u32()).clicked && process) {
      PendingConfirm request = end_request(ConfirmKind::EndTask, snapshot, *process);
      // The end request carries the alert's start time when it is known.
      request.started_secs = target->started_secs;
      state.pending = std::move(request);
    }
    if (alert.thread_id) {
      const uint32_t tid = *alert.thread_id;
      for (const bool suspend : {true, false}) {
        const char* label = suspend ? "Suspendre ce thread" : "Reprendre ce thread";
        row.place(ui::button_width(label));
        if (ui::button(label).clicked && target)
          post_result(state.results_tx, fmt::format("Thread {} modifié", tid),
                      set_process_thread_suspended(*target, tid, suspend));
      }
    }
    row.place(ui::button_width("Autres actions"));
    if (ui::button("Autres actions").clicked && process) ImGui::OpenPopup("autres-actions");
    if (process && ImGui::BeginPopup("autres-actions")) {
      process_context_menu(state, *process);
      ImGui::EndPopup();
    }
  }
  row.place(ui::button_width("C'est normal, ne plus signaler"));
  if (ui::button("C'est normal, ne plus signaler").clicked && !ended) silence_alert(state, alert);
  ImGui::EndDisabled();
}

}  // namespace mardelion
