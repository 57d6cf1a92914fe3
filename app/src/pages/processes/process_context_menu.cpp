/*
 * Draws the actions menu for one process and builds the strings it sends out. process_context_menu
 * shows a header with the name and PID, then three groups of items split by separators. The two
 * end items only store a PendingConfirm in state.pending, built by end_request with the process's
 * start time. Suspend, dump, open, copy and search act in the same frame and report through
 * post_result, spawn_job or report_launch. The priority, efficiency and affinity submenus are
 * drawn by process_submenus, and the search address keeps only the characters that is_query_char
 * accepts.
 */
#include "pages/processes/process_context_menu.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "actions/process_actions.hpp"
#include "actions/shell_execute.hpp"
#include "app/jobs.hpp"
#include "pages/processes/process_submenus.hpp"
#include "text/one_line.hpp"
#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/panels.hpp"

namespace mardelion {

namespace {

// The menu's narrowest width; the header is also never given less room than this, even in a
// narrower window.
constexpr float kMenuMinWidth = 230;
constexpr const char* kSearchHost = "https://www.bing.com";

// Only ASCII letters, digits and "-", "." and "_" pass; spaces, brackets and non-ASCII bytes are
// dropped, so "my app (x86).exe" becomes "myappx86.exe".
bool is_query_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The header "{name} · PID {pid}".
std::string menu_header(const ProcessInfo& process) {
  // The menu stays within the window: a name too long for it is cut, never its PID.
  const ImGuiStyle& style = ImGui::GetStyle();
  // The room is the window's width less the window padding and the safe-area padding on both
  // sides.
  const float room = ui::window_area().GetWidth() - 2 * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
  const ui::FontSpec font{theme::FontFamily::Proportional, ImGui::GetFontSize()};
  const std::string pid = fmt::format(" · PID {}", process.pid);
  // Only the name is shortened: the width of the PID suffix is taken out of the room first, and
  // the suffix is then appended whole.
  return ui::fit_text(process.name, font, std::max(room, kMenuMinWidth) - ui::text_width(pid, font)) + pid;
}

}  // namespace

std::string search_query_text(std::string_view name) {
  std::string query;
  for (const char c : name)
    if (is_query_char(c)) query += c;
  return query;
}

// For example "note pad.exe" gives the search host followed by "/search?q=notepad.exe".
std::string web_search_address(std::string_view name) {
  return fmt::format("{}/search?q={}", kSearchHost, search_query_text(name));
}

PendingConfirm end_request(ConfirmKind kind, const Snapshot& snapshot, const ProcessInfo& process) {
  return PendingConfirm{kind, process.pid, process.name, start_secs_in(snapshot, process)};
}

void process_context_menu(AppState& state, const ProcessInfo& process) {
  const ProcessTarget target = target_of(*state.snapshot, process);

  // An invisible item of zero height that makes the popup at least the minimum width.
  ImGui::Dummy(ImVec2(kMenuMinWidth, 0));
  ImGui::TextColored(theme::kMutedText.vec4(), "%s", menu_header(process).c_str());

  if (ImGui::MenuItem("Terminer la tâche")) state.pending = end_request(ConfirmKind::EndTask, *state.snapshot, process);
  if (ImGui::MenuItem("Terminer l'arbre du processus"))
    state.pending = end_request(ConfirmKind::EndTree, *state.snapshot, process);
  // The label shows the current state, and the call asks for the opposite state.
  if (ImGui::MenuItem(process.suspended ? "Reprendre" : "Suspendre")) {
    const bool suspend = !process.suspended;
    post_result(state.results_tx, fmt::format("{} {}", one_line(process.name), suspend ? "suspendu" : "repris"),
                set_process_suspended(target, suspend));
  }
  ImGui::Separator();

  if (ui::BeginSubmenu("Priorité")) {
    priority_menu(target, process.name, state);
    ImGui::EndMenu();
  }
  if (ui::BeginSubmenu("Mode d'efficacité")) {
    efficiency_menu(state, target, process.name);
    ImGui::EndMenu();
  }
  if (ui::BeginSubmenu("Affinité")) {
    affinity_menu(target, state);
    ImGui::EndMenu();
  }
  ImGui::Separator();

  if (ImGui::MenuItem("Créer un vidage mémoire")) spawn_job(state, DumpJob{target, process.name});
  // This item is disabled when the record has no path. The two copy items below follow the same
  // rule, and they also do nothing when there is no clipboard context.
  if (ImGui::MenuItem("Ouvrir l'emplacement du fichier", nullptr, false, !process.path.empty()))
    report_launch(state, "Dossier ouvert", open_file_location(process.path, state.shell_helpers));
  if (ImGui::MenuItem("Copier le chemin", nullptr, false, !process.path.empty()) && state.ctx)
    state.ctx->set_clipboard_text(process.path);
  if (ImGui::MenuItem("Copier la ligne de commande", nullptr, false, !process.command_line.empty()) && state.ctx)
    state.ctx->set_clipboard_text(process.command_line);
  // The click result is kept so that IsItemHovered, which reads the last item, still refers to
  // this entry when the tooltip is set.
  const bool search = ImGui::MenuItem("Rechercher en ligne");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Envoie le nom du processus au moteur de recherche");
  if (search)
    report_launch(state, "Recherche ouverte", shell_execute("open", web_search_address(process.name), "", state.shell_helpers));
}

}  // namespace mardelion
