#include "pages/diagnostic/diagnostic_page.hpp"

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "pages/diagnostic/alert_cards.hpp"
#include "pages/diagnostic/tool_box.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/controls.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/table.hpp"

namespace mardelion {
namespace {

constexpr float kToolsPanelWidth = 340;
constexpr float kToolsPanelMargin = 12;  // on its left side only
constexpr float kMinCardsWidth = 440;   // the action row of a card on one or two lines

}  // namespace

bool diagnostic_tools_beside(float page_width) { return page_width - kToolsPanelWidth >= kMinCardsWidth; }

void diagnostic_page(DiagnosticPageState& page, AppState& state) {
  ui::page_heading("Diagnostic");
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ui::wrapped_text("Les fuites demandent au moins 10 minutes d'observation, un thread coincé 90 secondes.");
  ImGui::PopStyleColor();

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool beside = diagnostic_tools_beside(avail.x);
  const float cards_width = std::max(1.0f, beside ? avail.x - kToolsPanelWidth : avail.x);
  const float height = std::max(1.0f, avail.y);
  // The cards draw from the frame's own copy: an action may remove alerts from AppState
  // while they are drawn; the removal shows from the next frame. While the pointer rests on
  // the cards or the tool box, nothing moves under it: cards keep their places, ended ones
  // muted, and new findings wait until it leaves.
  const bool resting = ui::pointer_on_space_left();
  const auto& cards = page.cards.arrange(state.alerts, resting, true, kind_and_pid);
  if (ImGui::BeginChild("alertes", ImVec2(cards_width, height), false)) {
    alert_cards(cards, page.selected_alert, state);
    if (!beside) {
      ImGui::Dummy(ImVec2(0, kToolsPanelMargin - ImGui::GetStyle().ItemSpacing.y));
      tool_box(page, state);
    }
  }
  ImGui::EndChild();
  if (!beside) return;
  ImGui::SameLine(0, 0);
  if (ImGui::BeginChild("outils", ImVec2(kToolsPanelWidth, height), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    ImGui::Indent(kToolsPanelMargin);
    diagnostic_tools_panel(page, state);
    ImGui::Unindent(kToolsPanelMargin);
  }
  ImGui::EndChild();
}

}  // namespace mardelion
