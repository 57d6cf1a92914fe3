#include "pages/details/details_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "actions/shell_execute.hpp"
#include "app/jobs.hpp"
#include "pages/delete_key.hpp"
#include "pages/details/process_csv.hpp"
#include "pages/go_to_pid.hpp"
#include "pages/processes/process_context_menu.hpp"
#include "pages/processes/process_filter.hpp"
#include "pages/processes/process_rows.hpp"
#include "pages/processes/process_table.hpp"
#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/table.hpp"

namespace mardelion {

namespace {

constexpr float kFilterWidth = 260;
constexpr const char* kFilterHint = "Filtrer par nom ou PID";
constexpr const char* kEndLabel = "Terminer la tâche";
constexpr const char* kExportLabel = "Exporter CSV";

// The muted columns; the others are in the text colour.
bool muted_column(std::size_t column) { return column == 2 || column == 3 || column == 6 || column == 10; }

constexpr float kLeastRowsHeight = 150;  // below it the page scrolls instead

}  // namespace

void details_actions(AppState& state, std::span<const ProcessInfo* const> rows, const ProcessInfo* selected,
                     ui::Toolbar& bar) {
  bar.place_end(ui::button_width(kExportLabel) + ImGui::GetStyle().ItemSpacing.x + ui::colored_button_width(kEndLabel));
  bar.place(ui::button_width(kExportLabel));
  if (ui::button(kExportLabel).clicked)
    export_processes_csv(rows, state.snapshot->sequence, state.results_tx, [&state](std::string text, std::string_view path) {
      show_written_file(state, std::move(text), path);
    });
  bar.place(ui::colored_button_width(kEndLabel));
  ImGui::BeginDisabled(selected == nullptr);
  if (ui::colored_button(kEndLabel, theme::kError.u32()).clicked && selected)
    state.pending = end_request(ConfirmKind::EndTask, *state.snapshot, *selected);
  ImGui::EndDisabled();
}

void details_toolbar(DetailsPageState& page, AppState& state, std::span<const ProcessInfo* const> rows,
                     const ProcessInfo* selected) {
  ui::Toolbar bar("Détails");
  const float filter_width = bar.fit(kFilterWidth);
  bar.place(filter_width);
  ImGui::SetNextItemWidth(filter_width);
  ImGui::InputTextWithHint("##filtre-details", ui::field_hint(kFilterHint, filter_width).c_str(), &page.filter);
  bar.place(ui::button_width("Arbre"));
  if (ui::chip_button(page.tree, "Arbre")) page.tree = !page.tree;
  details_actions(state, rows, selected, bar);
}

void details_rows(std::size_t first, std::size_t end, DetailsPageState& page, std::span<const ShownDetailLine> lines) {
  const ImU32 text = theme::kText.u32();
  const ImU32 muted = theme::kMutedText.u32();
  end = std::min(end, lines.size());
  for (std::size_t position = first; position < end; ++position) {
    const DetailLine& entry = lines[position].row;
    const bool ended = lines[position].ended;
    const ProcessInfo& process = *entry.process;
    // An ended line stays in its place under the pointer but answers nothing.
    ImGui::BeginDisabled(ended);
    const auto line = ui::table_row(kDetailColumns, process.pid, kDetailRowHeight,
                                    !ended && page.selected == process.pid, position % 2 == 1);
    ImGui::EndDisabled();
    ui::table_row_gap();
    if (line.cells.size() != kDetailColumns.size()) continue;

    const auto texts = detail_cells(process);
    for (std::size_t column = 0; column < texts.size(); ++column) {
      ui::Rect cell = line.cells[column];
      if (column == 0) cell.Min.x = std::min(cell.Min.x + detail_indent(entry.depth), cell.Max.x);
      ImU32 color = ended || muted_column(column) ? muted : text;
      if (column == 2 && process.not_responding && !ended) color = theme::kError.u32();
      ui::cell_text_13(cell, kDetailColumns[column].numeric, texts[column], color);
    }

    if (ended) continue;
    const auto& r = line.response;
    if (r.clicked || r.secondary_clicked) page.selected = process.pid;
    if (r.secondary_clicked) open_process_row_menu(process.pid);
  }
}

void details_table(DetailsPageState& page, AppState& state, std::span<const ProcessInfo* const> rows,
                   std::span<const DisplayEntry> display, std::optional<uint32_t> go_to) {
  // Lines keep their places while the pointer rests on the table, so a click or Delete acts
  // on the process it was aimed at (a new sample would sort a newcomer above it).
  const bool resting = ui::pointer_on_space_left();
  std::vector<DetailLine> sorted;
  sorted.reserve(display.size());
  for (const DisplayEntry& e : display) sorted.push_back({rows[e.row], e.depth});
  if (!page.held_lines) page.held_lines = std::make_shared<DetailLinesHold>();
  const auto& lines = page.held_lines->arrange(std::move(sorted), resting, DetailLinesBasis{page.sort, page.filter, page.tree},
                                               [](const DetailLine& l) { return l.process->pid; }, state.snapshot);
  std::optional<std::size_t> scroll_to;
  if (go_to)
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!lines[i].ended && lines[i].row.process->pid == *go_to) {
        scroll_to = i;
        break;
      }

  const float pitch = ui::table_row_pitch(kDetailRowHeight);
  ui::ScrollTableOptions options{.min_height = kLeastRowsHeight};
  // The list's height is known before its window opens, so a scroll asked in this frame is
  // not held back by the height of the previous frame's list.
  options.content_height = static_cast<float>(lines.size()) * pitch;
  if (scroll_to) {
    // The asked row in the middle of the view.
    const float height = ui::rest_height(kLeastRowsHeight) - ui::kHeaderHeight;
    options.scroll_y = std::max(0.0f, static_cast<float>(*scroll_to) * pitch - (height - pitch) / 2);
  }
  // Header and rows scroll sideways together; only the rows scroll down.
  ui::ScrollTable table("details-lignes", kDetailColumns, page.sort, options);
  if (!table.open()) return;
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()), pitch);
  while (clipper.Step())
    details_rows(static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd), page, lines);
  process_row_menu(state);
}

void details_page(DetailsPageState& page, AppState& state) {
  // The page keeps its own reference: a menu action may not replace what the rows point into.
  const SnapshotPtr snapshot = state.snapshot;
  bool go_to = false;
  if (state.ctx) {
    if (const auto pid = take_go_to_pid(*state.ctx)) {
      page.selected = *pid;
      page.filter = std::to_string(*pid);
      go_to = true;
    }
  }
  const std::string query = page.filter;
  std::vector<const ProcessInfo*> rows = filter_detail_list(snapshot->processes, query);
  const ProcessInfo* selected = page.selected ? find_process(*snapshot, *page.selected) : nullptr;

  details_toolbar(page, state, rows, selected);
  if (selected && delete_asks_to_end(state)) state.pending = end_request(ConfirmKind::EndTask, *snapshot, *selected);

  sort_detail_rows(rows, page.sort);
  const auto display = detail_display_list(rows, page.tree);
  details_table(page, state, rows, display, go_to ? page.selected : std::nullopt);
}

}  // namespace mardelion
