/*
 * Draws the settings page's Application card and carries out what its rows ask. The integration
 * switches show values from an IntegrationState cache that refresh_integration_cache fills at most
 * every 2 seconds. A change clears last_read, so the next refresh reads the system again rather
 * than keep the old value. Outcomes are sent through state.results_tx. A change that needs
 * administrator rights relaunches this executable through runas with a flag when the process is
 * not elevated. The other rows write straight into state.settings.
 */
#include "pages/preferences/settings_app_card.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "app/update_ui.hpp"
#include "integration/desktop_integration.hpp"
#include "actions/shell_execute.hpp"
#include "app/jobs.hpp"
#include "pages/preferences/settings_logic.hpp"
#include "pages/preferences/settings_page.hpp"
#include "platform/files.hpp"
#include "platform/privileges.hpp"
#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/settings_row.hpp"

namespace mardelion {

namespace {

constexpr auto kCacheLifetime = std::chrono::seconds(2);

void taskmgr_row(IntegrationState& cache, AppState& state) {
  // The row edits this local copy and reports a change; the cache itself is left alone, and the
  // next read shows what the system now holds.
  bool wanted = cache.replaced_by_us;
  const std::string description = taskmgr_description(cache);
  if (!ui::settings_row("Remplacer le moniteur système", description.c_str(), wanted)) return;
  if (platform::is_admin()) {
    post_result(state.results_tx, "Réglage appliqué", set_taskmgr_replacement(wanted));
  } else if (auto exe = platform::own_executable(); !exe) {
    state.results_tx.send(ActionResult{false, exe.error()});
  } else {
    // The elevated copy makes the change itself and ends; a refused password comes back here.
    report_launch(state, "Demande envoyée au système",
                  shell_execute("runas", exe->string(), wanted ? "--set-taskmgr" : "--unset-taskmgr", state.shell_helpers));
  }
  // Clearing last_read makes the next refresh read the system at once, whatever the outcome.
  cache.last_read.reset();
}

void start_with_session_row(IntegrationState& cache, AppState& state) {
  bool wanted = cache.run_at_startup;
  if (!ui::settings_row("Lancer avec la session", start_with_session_description(state.tray_available), wanted))
    return;
  auto exe = platform::own_executable();
  // A missing executable path becomes an error Status, so one result is posted either way.
  const Status outcome = exe ? set_start_with_session(wanted, *exe, integration_roots()) : Status(error(exe.error()));
  post_result(state.results_tx, "Démarrage automatique mis à jour", outcome);
  cache.last_read.reset();
}

void refresh_chips(uint64_t& interval_ms) {
  // The line wraps when the next chip would not fit.
  ui::Toolbar row;
  row.place(ImGui::CalcTextSize("Actualisation :").x, true);
  ImGui::TextUnformatted("Actualisation :");
  for (const auto& [label, value] : kRefreshChips) {
    row.place(ui::button_width(label));
    // Each chip's ID is scoped by its period.
    ImGui::PushID(static_cast<int>(value));
    if (ui::chip_button(interval_ms == value, label)) interval_ms = value;
    ImGui::PopID();
  }
}

void elevation_line(AppState& state) {
  if (platform::is_admin()) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kSuccess.vec4());
    ui::wrapped_text("Mardelion fonctionne en administrateur.");
    ImGui::PopStyleColor();
    return;
  }
  if (!ui::button("Relancer en administrateur").clicked) return;
  auto exe = platform::own_executable();
  if (!exe) {
    state.results_tx.send(ActionResult{false, exe.error()});
    return;
  }
  // The elevated copy asks this one to end only once its own window is open, so a refused
  // password or a relaunch that cannot open a window leaves this copy as it was; only failures
  // are told.
  report_launch(state, "", shell_execute("runas", exe->string(), "--restart", state.shell_helpers));
}

void ignored_list(AppState& state) {
  auto& ignored = state.settings.ignored;
  if (ignored.empty()) return;
  ui::card_separator();
  ImGui::TextUnformatted("Programmes jamais signalés");
  // The removal waits until after the loop, so the list does not shrink while it is being drawn.
  std::optional<std::string> to_remove;
  for (std::size_t i = 0; i < ignored.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    // A long name is cut with "…" so that "Retirer" stays beside it.
    ui::Toolbar row;
    const float button = ui::button_width("Retirer");
    // The name gets the line width minus the button and one spacing, at least 1. Example: a 300
    // line, an 80 button and 8 spacing leave 212.
    const float name = std::max(row.line_width() - button - ImGui::GetStyle().ItemSpacing.x, 1.0f);
    row.place(name, true);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetTextLineHeight();
    ImGui::Dummy(ImVec2(name, height));
    ui::cell_text(ui::Rect(at, ImVec2(at.x + name, at.y + height)), {ui::HAlign::Left, ui::VAlign::Center}, ignored[i],
                  {theme::FontFamily::Proportional, theme::kBodyTextSize}, theme::kMutedText.u32());
    row.place(button);
    if (ui::button("Retirer").clicked) to_remove = ignored[i];
    ImGui::PopID();
  }
  if (!to_remove) return;
  {
    // The shared list is changed under its mutex first, then the settings copy.
    std::lock_guard lock(state.shared->ignored.mutex);
    state.shared->ignored.names.erase(*to_remove);
  }
  remove_ignored_name(ignored, *to_remove);
}

}  // namespace

void refresh_integration_cache(IntegrationState& cache, std::chrono::steady_clock::time_point now) {
  // Example: after a read at t, a call at t + 1.5 s returns at once, and a call at t + 2 s reads
  // again.
  if (cache.last_read && now - *cache.last_read < kCacheLifetime) return;
  cache.last_read = now;
  const IntegrationRoots roots = integration_roots();
  cache.run_at_startup = autostart_command(roots).has_value();
  cache.replaced_by_us = taskmgr_replaced_by_us();
  cache.other_monitor = taskmgr_override_holder(roots);
}

void settings_app_section(IntegrationState& cache, AppState& state) {
  Settings& settings = state.settings;
  settings_card_title("Application");
  taskmgr_row(cache, state);
  start_with_session_row(cache, state);
  ui::settings_row("Rester en zone de notification", close_to_tray_description(state.tray_available),
                   settings.close_to_tray);
  if (ui::settings_row("Toujours au premier plan", "", settings.always_on_top)) {
    // The window level follows the switch's new value in the same frame it changes.
    state.ctx->send(host::command::SetLevel{settings.always_on_top ? host::WindowLevel::AlwaysOnTop
                                                                   : host::WindowLevel::Normal});
  }
  ui::card_separator();
  refresh_chips(settings.interval_ms);
  ui::card_separator();
  elevation_line(state);
  ui::card_separator();
  update_section(state);
  ignored_list(state);
}

}  // namespace mardelion
