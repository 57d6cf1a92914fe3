#include "app/update_ui.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/controls.hpp"

namespace mardelion {
namespace {

void colored_line(const std::string& text, theme::Rgb color) {
  ImGui::PushStyleColor(ImGuiCol_Text, color.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

}  // namespace

void update_section(AppState& state) {
  ImGui::PushID("##mises_a_jour");
  colored_line(fmt::format("Mises à jour · version {}", kRunningVersion), theme::kText);
  ImGui::Spacing();

  // The switch row: label and description on the left, the switch at the row's right end.
  const float row_left = ImGui::GetCursorPosX();
  const float row_width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::TextUnformatted("Vérifier automatiquement");
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ImGui::PushTextWrapPos(row_left + std::max(120.0f, row_width - 56));
  ImGui::TextWrapped("Au lancement puis une fois par jour. Rien n'est installé sans votre accord.");
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  ImGui::SameLine(row_left + std::max(0.0f, row_width - 40));
  ui::toggle_switch(state.settings.check_updates);

  ImGui::Spacing();
  const UpdateStatus status = current_update_status(state.update);
  bool busy = false;
  bool offered = false;
  if (std::holds_alternative<update_state::Checking>(status)) {
    ImGui::TextUnformatted("Recherche en cours…");
    busy = true;
  } else if (std::holds_alternative<update_state::UpToDate>(status)) {
    colored_line("Mardelion est à jour.", theme::kSuccess);
  } else if (const auto* offer = std::get_if<update_state::Available>(&status)) {
    colored_line(fmt::format("Version {} disponible ({})", offer->release.version, offer->release.released),
                 theme::kSuccess);
    if (!offer->release.notes.empty()) ImGui::TextWrapped("%s", offer->release.notes.c_str());
    ImGui::Spacing();
    if (ui::colored_button("Installer la mise à jour", theme::kSuccess.u32()).clicked) start_update_install(state);
    offered = true;
  } else if (std::holds_alternative<update_state::Installing>(status)) {
    ImGui::TextUnformatted("Téléchargement et vérification…");
    busy = true;
  } else if (const auto* failed = std::get_if<update_state::Failed>(&status)) {
    colored_line(failed->text, theme::kError);
  }
  if (offered) ImGui::SameLine();
  if (!busy && ui::button("Rechercher maintenant").clicked) start_update_check(state);
  ImGui::PopID();
}

}  // namespace mardelion
