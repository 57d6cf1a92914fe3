#include "pages/system/startup_page.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <compare>
#include <string_view>
#include <unordered_map>

#include "actions/shell_execute.hpp"
#include "app/jobs.hpp"
#include "pages/dispatch.hpp"
#include "pages/system/loaders.hpp"
#include "text/unicode_lower.hpp"
#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/table.hpp"

namespace mardelion {
namespace {

constexpr float kSwitchHalfHeight = 11;
constexpr float kSwitchWidth = 40;
constexpr float kLeastRowsHeight = 150;  // below it the page scrolls instead

bool initial_order(const ui::SortState& sort) { return sort.column == 0 && !sort.descending; }

constexpr float kHoverGap = 8;

// The command in full, below its row (above it at the window's foot) and ending before the
// switches' column: it may cover the texts of the rows next to it, never a switch.
void command_hover(const ui::Rect& row, float switches_left, const std::string& command) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Before the switches, and within the window when the row is scrolled past its edges.
  const ImGuiViewport& window = *ImGui::GetMainViewport();
  const float right = std::min(switches_left - kHoverGap, window.WorkPos.x + window.WorkSize.x - kHoverGap);
  const float left = std::max(row.Min.x, window.WorkPos.x);
  const float room = std::max(right - left - 2 * style.WindowPadding.x, 40.0f);
  const float wrap = std::min(ImGui::CalcTextSize(command.c_str()).x + 1, room);
  const ImVec2 text = ImGui::CalcTextSize(command.c_str(), nullptr, false, wrap);
  const ImVec2 size(text.x + 2 * style.WindowPadding.x, text.y + 2 * style.WindowPadding.y);
  float top = row.Max.y + 2;
  if (top + size.y > window.WorkPos.y + window.WorkSize.y) top = row.Min.y - 2 - size.y;
  ImGui::SetNextWindowPos(ImVec2(std::max(right - size.x, 0.0f), top));
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(command.c_str());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace

bool compare_startup_entries(const ui::SortState& sort, const StartupEntry& a, const StartupEntry& b) {
  // Texts in byte order, a prefix first; a disabled entry before an enabled one.
  std::strong_ordering c = std::strong_ordering::equal;
  switch (sort.column) {
    case 0: c = unicode_lower(a.name) <=> unicode_lower(b.name); break;
    case 1: c = a.publisher <=> b.publisher; break;
    case 2: c = a.location <=> b.location; break;
    case 3: c = a.command <=> b.command; break;
    case 4: c = a.enabled <=> b.enabled; break;
    default: break;
  }
  return sort.descending ? c > 0 : c < 0;
}

std::vector<StartupEntry> sorted_startup_entries(std::vector<StartupEntry> entries, const ui::SortState& sort) {
  if (!initial_order(sort))
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const StartupEntry& a, const StartupEntry& b) { return compare_startup_entries(sort, a, b); });
  return entries;
}

void startup_header(const std::optional<std::vector<StartupEntry>>& entries) {
  ui::Toolbar bar("Applications de démarrage");
  if (!entries) return;
  const auto on = std::count_if(entries->begin(), entries->end(), [](const StartupEntry& e) { return e.enabled; });
  const std::string count = fmt::format("{} activées sur {}", on, entries->size());
  bar.place(ImGui::CalcTextSize(count.c_str()).x, true);
  ImGui::TextColored(theme::kMutedText.vec4(), "%s", count.c_str());
}

void startup_context_menu(AppState& state, const StartupEntry& entry) {
  if (ImGui::MenuItem("Ouvrir l'emplacement du fichier"))
    report_launch(state, "Dossier ouvert", open_file_location(entry.path, state.shell_helpers));
  if (ImGui::MenuItem("Copier la commande") && state.ctx) state.ctx->set_clipboard_text(entry.command);
}

void startup_rows(std::size_t first, std::size_t end, std::span<const ShownStartupEntry> entries, AppState& state,
                  ListLoader<std::vector<StartupEntry>>& loader) {
  end = std::min(end, entries.size());
  for (std::size_t i = first; i < end; ++i) {
    const StartupEntry& e = entries[i].row;
    ImGui::PushID(e.file_id.c_str());
    if (entries[i].ended) {
      // Gone from the folders while the pointer rests on the table: kept in its place, inert.
      ImGui::BeginDisabled();
      const auto line = ui::table_row(kStartupColumns, e.file_id, kStartupRowHeight, false, i % 2 == 1);
      ImGui::EndDisabled();
      for (std::size_t c = 0; c < 4 && c < line.cells.size(); ++c)
        ui::cell_text_13(line.cells[c], false, c == 0 ? e.name : c == 1 ? (e.publisher.empty() ? std::string("—") : e.publisher) : c == 2 ? e.location : e.command,
                         theme::kMutedText.u32());
      ImGui::PopID();
      continue;
    }
    const auto line = ui::table_row(kStartupColumns, e.file_id, kStartupRowHeight, false, i % 2 == 1);
    if (line.cells.size() == kStartupColumns.size()) {
      const auto& c = line.cells;
      ui::cell_text_13(c[0], false, e.name, theme::kText.u32());
      ui::cell_text_13(c[1], false, e.publisher.empty() ? std::string("—") : e.publisher, theme::kMutedText.u32());
      ui::cell_text_13(c[2], false, e.location, theme::kMutedText.u32());
      ui::cell_text_13(c[3], false, e.command, theme::kMutedText.u32());
      if (line.response.hovered && !e.command.empty()) command_hover(line.response.rect, c[4].Min.x, e.command);
      // The switch shows the loaded value; a change is written, then the list reloaded. The
      // row holds the pointer, so a click of the row on the switch is the switch's click. A
      // switch whose cell lies under the names (scrolled sideways) is not shown.
      if (ui::cell_shows(c[4], kSwitchWidth)) {
        const ImVec2 back = ImGui::GetCursorScreenPos();
        const ImVec2 at(c[4].Min.x, c[4].GetCenter().y - kSwitchHalfHeight);
        ImGui::SetCursorScreenPos(at);
        bool on = e.enabled;
        const bool flipped = ui::toggle_switch(on).changed ||
                             (line.response.clicked &&
                              ui::Rect(at, ImVec2(at.x + 40, at.y + 2 * kSwitchHalfHeight)).Contains(ImGui::GetIO().MouseClickedPos[0]));
        if (flipped) {
          const bool wanted = !e.enabled;
          post_result(state.results_tx, fmt::format("{} {}", e.name, wanted ? "activé" : "désactivé"),
                      set_startup_enabled(e, wanted));
          loader.last_load.reset();
        }
        ImGui::SetCursorScreenPos(back);
      }
      if (line.response.secondary_clicked) ImGui::OpenPopup("menu-demarrage");
      if (ImGui::BeginPopup("menu-demarrage")) {
        startup_context_menu(state, e);
        ImGui::EndPopup();
      }
    }
    ImGui::PopID();
  }
}

void startup_page(PageStates& pages, AppState& state) {
  schedule_load(pages.startup_loader, std::chrono::steady_clock::now(), kStartupReloadSecs, state.ctx, load_startup_job);
  const std::optional<std::vector<StartupEntry>> content = pages.startup_loader.slot->copy();
  startup_header(content);
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(theme::kMutedText.vec4(), "%s",
                     "Dossiers autostart de l'utilisateur et de la machine. Les services utilisateur de systemd et les "
                     "tâches planifiées ne sont pas encore listés.");
  ImGui::PopTextWrapPos();
  if (!content) {
    ui::spinner();
    if (state.ctx) state.ctx->request_repaint_after(std::chrono::milliseconds(50));
    return;
  }
  // Rows keep their places while the pointer is on the table (a switch reloads the list, which
  // would move the switched row and put another under the pointer); a header click or a
  // pointer away from the table lets them take their sorted places.
  const bool pointer_on_table = ui::pointer_on_space_left();
  ui::ScrollTable table("demarrage-lignes", kStartupColumns, pages.startup_sort, {.min_height = kLeastRowsHeight});
  const auto& rows = pages.startup_rows.arrange(sorted_startup_entries(*content, pages.startup_sort), pointer_on_table,
                                                pages.startup_sort, [](const StartupEntry& e) { return e.file_id; });
  if (table.open()) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), kStartupRowHeight);
    while (clipper.Step())
      startup_rows(static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd), rows, state,
                   pages.startup_loader);
  }
}

}  // namespace mardelion
