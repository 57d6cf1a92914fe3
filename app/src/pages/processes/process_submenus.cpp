#include "pages/processes/process_submenus.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "pages/processes/process_menus.hpp"

namespace mardelion {

void priority_menu(const ProcessTarget& target, AppState& state) {
  const PriorityLevel current = get_priority(target);
  for (const PriorityLevel level : kPriorityMenuOrder) {
    const std::string label(priority_label(level));
    // MenuItem closes the whole menu on a click; the entries after it are still drawn.
    if (ImGui::MenuItem(label.c_str(), nullptr, level == current))
      post_result(state.results_tx, priority_done_text(level), set_priority(target, level));
  }
}

void efficiency_menu(AppState& state, const ProcessTarget& target) {
  if (ImGui::MenuItem(kEfficiencyOnLabel))
    post_result(state.results_tx, kEfficiencyDoneText, set_efficiency_mode(target, true));
  if (ImGui::MenuItem(kEfficiencyOffLabel))
    post_result(state.results_tx, kEfficiencyDoneText, set_efficiency_mode(target, false));
}

void affinity_menu(const ProcessTarget& target, AppState& state) {
  const auto masks = get_affinity(target);
  if (!masks) {
    ImGui::TextUnformatted(masks.error().c_str());
    return;
  }
  const auto boxes = affinity_boxes(masks->process, masks->system);
  const float row = ImGui::GetFrameHeightWithSpacing();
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
      post_result(state.results_tx, kAffinityDoneText, set_affinity(target, toggled_affinity(masks.process, box.processor)));
      // Any click in the menu closes it, this one too.
      ImGui::CloseCurrentPopup();
    }
  }
}

}  // namespace mardelion
