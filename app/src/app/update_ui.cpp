/*
 * Draws the update block of the settings page each frame from one locked copy of the update
 * status. Each status variant gets its own line. Available adds the release notes and the install
 * button, and "Rechercher maintenant" is drawn unless a check or install is running. Clicks call
 * start_update_install or start_update_check; the status they set is read on the next frame.
 */
#include "app/update_ui.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/controls.hpp"
#include "widgets/settings_row.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion {
namespace {

void colored_line(const std::string& text, theme::Rgb color) {
  // The text colour push must be matched by the pop below, or every later widget would inherit the
  // colour.
  ImGui::PushStyleColor(ImGuiCol_Text, color.vec4());
  ui::wrapped_text(text);
  ImGui::PopStyleColor();
}

}  // namespace

void update_section(AppState& state) {
  // Scopes the widget IDs of this block, so its button labels cannot clash with identical labels
  // elsewhere; popped at the end.
  ImGui::PushID("##mises_a_jour");
  ui::strong_text(fmt::format("Mises à jour · version {}", kRunningVersion));
  ImGui::Spacing();

  ui::settings_row("Vérifier automatiquement", "Au lancement puis une fois par jour. Rien n'est installé sans votre accord.",
                   state.settings.check_updates);
  ImGui::Spacing();
  // Read once, so every branch this frame sees the same status even if a job thread writes the
  // cell meanwhile.
  const UpdateStatus status = current_update_status(state.update);
  bool busy = false;
  bool offered = false;
  ui::FlowRow buttons;  // "Rechercher maintenant" beside the install button while it fits
  if (std::holds_alternative<update_state::Checking>(status)) {
    ImGui::TextUnformatted("Recherche en cours…");
    busy = true;
  } else if (std::holds_alternative<update_state::UpToDate>(status)) {
    colored_line("Mardelion est à jour.", theme::kSuccess);
  } else if (const auto* offer = std::get_if<update_state::Available>(&status)) {
    colored_line(fmt::format("Version {} disponible ({})", offer->release.version, offer->release.released),
                 theme::kSuccess);
    if (!offer->release.notes.empty()) ui::wrapped_text(offer->release.notes);
    ImGui::Spacing();
    // The width is given to the flow row before the button is drawn, so the row can decide where
    // it goes.
    buttons.place(ui::colored_button_width("Installer la mise à jour"));
    // The click moves the cell to Installing, but this frame keeps drawing from the Available
    // copy.
    if (ui::colored_button("Installer la mise à jour", theme::kSuccess.u32()).clicked) start_update_install(state);
    offered = true;
  } else if (std::holds_alternative<update_state::Installing>(status)) {
    ImGui::TextUnformatted("Téléchargement et vérification…");
    busy = true;
  } else if (const auto* failed = std::get_if<update_state::Failed>(&status)) {
    // Idle matches no branch, so it shows only the search button.
    colored_line(failed->text, theme::kError);
  }
  if (offered) buttons.place(ui::button_width("Rechercher maintenant"));
  // busy covers exactly Checking and Installing, the same two states start_update_check refuses.
  if (!busy && ui::button("Rechercher maintenant").clicked) start_update_check(state);
  ImGui::PopID();
}

}  // namespace mardelion
