/*
 * Draws the bodies of the priority, efficiency-mode and affinity submenus, reading the process's
 * current setting and applying a click in the same frame. A change that priority_rights.hpp judges
 * one-way is not applied: it is stored in state.pending as a LowerPriority confirmation. Any other
 * change is applied at once and its outcome posted through state.results_tx. affinity_menu reads
 * the masks, sizes a scroll area and hands them to affinity_grid, which draws one check box per
 * processor.
 */
#include "pages/processes/process_submenus.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "actions/priority_rights.hpp"
#include "pages/processes/process_menus.hpp"

namespace mardelion {

namespace {

PendingConfirm one_way_request(const ProcessTarget& target, std::string_view name, PriorityLevel level,
                               bool efficiency) {
  // The request keeps the target's PID and start time with the chosen level; `efficiency` marks a
  // switch to efficiency mode rather than a plain priority change.
  PendingConfirm pending{ConfirmKind::LowerPriority, target.pid, std::string(name), target.started_secs};
  pending.level = level;
  pending.efficiency = efficiency;
  return pending;
}

}  // namespace

void priority_menu(const ProcessTarget& target, std::string_view name, AppState& state) {
  const PriorityLevel current = get_priority(target);
  for (const PriorityLevel level : kPriorityMenuOrder) {
    const std::string label(priority_label(level));
    // MenuItem closes the whole menu on a click; the entries after it are still drawn.
    if (!ImGui::MenuItem(label.c_str(), nullptr, level == current)) continue;
    // One-way depends on the target, the chosen level and state.nice_rights together.
    if (priority_change_is_one_way(target, level, state.nice_rights))
      state.pending = one_way_request(target, name, level, false);
    else
      post_result(state.results_tx, priority_done_text(level), set_priority(target, level));
  }
}

void efficiency_menu(AppState& state, const ProcessTarget& target, std::string_view name) {
  if (ImGui::MenuItem(kEfficiencyOnLabel)) {
    if (efficiency_mode_is_one_way(target, state.nice_rights))
      state.pending = one_way_request(target, name, PriorityLevel::Idle, true);
    else
      post_result(state.results_tx, kEfficiencyDoneText, set_efficiency_mode(target, true));
  }
  // Turning efficiency mode off is never held for confirmation: it is applied and posted at once.
  if (ImGui::MenuItem(kEfficiencyOffLabel))
    post_result(state.results_tx, kEfficiencyDoneText, set_efficiency_mode(target, false));
}

void affinity_menu(const ProcessTarget& target, AppState& state) {
  const auto masks = get_affinity(target);
  // When the masks cannot be read, the submenu shows the error text instead of boxes.
  if (!masks) {
    ImGui::TextUnformatted(masks.error().c_str());
    return;
  }
  const auto boxes = affinity_boxes(masks->process, masks->system);
  const float row = ImGui::GetFrameHeightWithSpacing();
  // The height fits every box plus padding, capped at 320 so that many processors give a scroll
  // area. For example, 8 boxes at 27 pixels per row give 216 plus padding.
  const float height = std::min(320.0f, row * static_cast<float>(boxes.size()) + ImGui::GetStyle().WindowPadding.y);
  const float width = ImGui::CalcTextSize("Processeur logique 63").x + ImGui::GetFrameHeight() * 2 + 24;
  if (ImGui::BeginChild("affinite", ImVec2(width, height), false))
    affinity_grid(*masks, state, target);
  ImGui::EndChild();
}

void affinity_grid(const AffinityMasks& masks, AppState& state, const ProcessTarget& target) {
  for (const auto& box : affinity_boxes(masks.process, masks.system)) {
    bool ticked = box.ticked;
    if (ImGui::Checkbox(box.label.c_str(), &ticked)) {
      // `ticked` is a per-frame copy used only to detect the click. The new mask is the current
      // process mask with this processor toggled, and the boxes shown next frame come from masks
      // read again.
      post_result(state.results_tx, kAffinityDoneText, set_affinity(target, toggled_affinity(masks.process, box.processor)));
      // Any click in the menu closes it, this one too.
      ImGui::CloseCurrentPopup();
    }
  }
}

}  // namespace mardelion
