/*
 * Draws the settings page: a heading, then a scrolling area with the LAN card and the Application
 * card, side by side when wider than 880 points and stacked otherwise. The integration cache is
 * refreshed every frame before drawing, and it only reads the system when its 2-second lifetime
 * has run out. The LAN card edits state.settings. Its address, access code and viewer lines appear
 * only when a running server is passed in.
 */
#include "pages/preferences/settings_page.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "lan_random.hpp"
#include "lan_server.hpp"
#include "pages/preferences/settings_app_card.hpp"
#include "pages/preferences/settings_logic.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/card.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/settings_row.hpp"

namespace mardelion {

namespace {

constexpr float kPortFieldWidth = 120;
constexpr ui::CardStyle kSettingsCard{theme::kCardFill.u32(), theme::kSeparator.u32(), 10, 12};

// The font may be missing; the push and the pop both depend on it, which keeps the font stack
// balanced.
void with_font(theme::FontFamily family, float size, const std::function<void()>& draw) {
  ImFont* font = theme::font(family, size);
  if (font) ImGui::PushFont(font);
  draw();
  if (font) ImGui::PopFont();
}

void muted_text(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ui::wrapped_text(text);
  ImGui::PopStyleColor();
}

void lan_port_row(SettingsPageState& page, Settings& settings) {
  ui::Toolbar row;
  row.place(ImGui::CalcTextSize("Port").x, true);
  ImGui::TextUnformatted("Port");
  // The same fitted width is used for the placement and for the field, so the field fills exactly
  // the space placed.
  row.place(row.fit(kPortFieldWidth));
  // The port is applied once, when the drag or the typing ends: each value in between would
  // restart the server and rewrite the settings file.
  int value = page.port_edit.value_or(settings.lan_port);
  ImGui::SetNextItemWidth(row.fit(kPortFieldWidth));
  ImGui::DragInt("##port", &value, 0.2f, 1024, 65535, "%d", ImGuiSliderFlags_AlwaysClamp);
  if (ImGui::IsItemActive()) page.port_edit = value;
  // Only an edit that has ended reaches the settings.
  if (ImGui::IsItemDeactivatedAfterEdit()) settings.lan_port = clamp_lan_port(value);
  // Once the field is idle the draft is dropped, so the next edit starts from the saved port.
  if (!ImGui::IsItemActive()) page.port_edit.reset();
}

void lan_url_row(AppState& state, const std::string& text) {
  // The address wraps rather than run past a narrow card; "Copier" follows it, or goes below.
  ui::Toolbar row;
  with_font(theme::FontFamily::Monospace, 18, [&] {
    // The width is limited to the line, so a long address wraps inside the card.
    const float width = std::min(ImGui::CalcTextSize(text.c_str()).x, row.line_width());
    row.place(width, true);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kAccent.vec4());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  });
  row.place(ui::button_width("Copier"));
  if (ui::button("Copier").clicked) state.ctx->set_clipboard_text(text);
}

void lan_code_row(Settings& settings) {
  ui::Toolbar row;
  row.place(ImGui::CalcTextSize("Code d'accès :").x, true);
  ImGui::TextUnformatted("Code d'accès :");
  const std::string code = lan_code_text(settings.lan_code);
  with_font(theme::FontFamily::Monospace, 22, [&] {
    row.place(ImGui::CalcTextSize(code.c_str()).x);
    ImGui::TextUnformatted(code.c_str());
  });
  row.place(ui::button_width("Nouveau code"));
  const ui::Response renew = ui::button("Nouveau code");
  if (renew.hovered) ImGui::SetTooltip("Déconnecte tous les appareils");
  // The LAN control sees the new code on the next frame and unpairs every device.
  if (renew.clicked) settings.lan_code = new_access_code();
}

void settings_lan_section(SettingsPageState& page, AppState& state, const RunningLanServer* lan) {
  Settings& settings = state.settings;
  settings_card_title("Partage LAN · lecture seule");
  muted_text("Les appareils du réseau peuvent regarder. Aucune commande n'existe côté web.");
  ui::settings_row("Activer le partage",
               "HTTP non chiffré : à réserver à un réseau de confiance. Le pare-feu de ce système peut devoir "
               "autoriser le port.",
               settings.lan_enabled);
  ui::settings_row("Exiger un code d'accès", "Demandé une fois par appareil.", settings.lan_require_code);
  ui::settings_row("Montrer la liste des processus",
               "Sinon : matériel et courbes uniquement. Chemins et lignes de commande ne sont jamais envoyés.",
               settings.lan_show_processes);
  ui::card_separator();
  lan_port_row(page, settings);
  // Without a running server the card stops after the port, with no address, code or viewer count.
  if (!lan) return;

  lan_url_row(state, lan_url_text(lan_address(), lan->port()));
  if (settings.lan_require_code) lan_code_row(settings);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kSuccess.vec4());
  ui::wrapped_text(fmt::format("{} spectateur(s) en ce moment · {} appareil(s) autorisé(s)", lan->viewer_count(),
                               settings.lan_tokens.size()));
  ImGui::PopStyleColor();
}

}  // namespace

void settings_card_title(const char* title) { ui::strong_text(title, 16); }

void settings_page(SettingsPageState& page, AppState& state, const RunningLanServer* lan) {
  ui::page_heading("Réglages");
  refresh_integration_cache(page.integration, std::chrono::steady_clock::now());
  // EndChild is called even when BeginChild returns false, because ImGui needs each BeginChild
  // matched.
  if (!ImGui::BeginChild("##reglages", ImVec2(0, 0), false)) {
    ImGui::EndChild();
    return;
  }
  const std::size_t columns = settings_column_count(ImGui::GetContentRegionAvail().x);
  // With one column, index 0 draws both cards with an 8-point gap between them. With two columns,
  // index 0 draws the LAN card and index 1 draws the Application card.
  ui::equal_columns(columns, [&](std::size_t index, float width) {
    if (index == 0) {
      ui::Card card(width, kSettingsCard);
      settings_lan_section(page, state, lan);
    }
    if (columns == 1) ImGui::Dummy(ImVec2(0, 8));
    if (index + 1 == columns) {
      ui::Card card(width, kSettingsCard);
      settings_app_section(page.integration, state);
    }
  });
  ImGui::EndChild();
}

}  // namespace mardelion
