/*
 * Draws the lines of the Processus table and handles their clicks. held_process_rows passes the
 * built rows through page.held_rows, which keeps their order while the pointer rests. process_rows
 * then draws a clipped range of them: each row is identified by row_key and gets its expander,
 * name and badge, CPU graph, meters and figures from row_cells. A right-click stores the PID in
 * the window's state storage and opens the popup. process_row_menu, called after the rows, reads
 * that PID back and draws the menu while the process is still listed. Open groups live in
 * page.expanded, keyed by expansion_key.
 */
#include "pages/processes/process_table.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pages/processes/process_context_menu.hpp"
#include "pages/processes/processes_page.hpp"
#include "theme/format.hpp"
#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/graph.hpp"
#include "widgets/table.hpp"

namespace mardelion {

namespace {

constexpr float kChildIndent = 26;
constexpr float kExpanderWidth = 18;
constexpr float kNameOffset = 20;
// Meters at or below half a percent of the cell are not drawn.
constexpr float kMeterThreshold = 0.005f;
constexpr ImU32 kBadgeColor = theme::Rgb{244, 181, 68}.u32();
// Group keys get the top bit so they never meet a PID key.
constexpr std::uint64_t kGroupKeyBit = std::uint64_t{1} << 63;

// The popup id lives in the page's window, the PID it was opened on in that window's storage.
ImGuiID menu_pid_key() { return ImGui::GetID("menu-processus-pid"); }

std::string one_decimal(double value) { return format_decimal(value, 1); }

float capped(double fraction) {
  // Written as a negated comparison so that NaN, zero and negative fractions all give 0.
  if (!(fraction > 0)) return 0;
  return fraction > 1 ? 1.0f : static_cast<float>(fraction);
}

bool is_group(const ProcessRow& row) { return row.count > 1; }

void flip(std::unordered_set<std::string>& set, const std::string& key) {
  // erase returns how many keys it removed, so an absent key is inserted instead: membership
  // toggles.
  if (!set.erase(key)) set.insert(key);
}

void draw_meter(const ui::Rect& cell, float fraction, theme::Rgb color) {
  if (fraction <= kMeterThreshold) return;
  // The meter grows leftwards from the cell's right edge, as a two-pixel band just above its
  // bottom.
  const float width = cell.GetWidth() * std::min(fraction, 1.0f);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(cell.Max.x - width, cell.Max.y - 3), ImVec2(cell.Max.x, cell.Max.y - 1),
                                            color.u32(), 1);
}

// The expander is a click area of the line itself: a click there opens or closes the group
// (and selects, as any click on the line does). The arrow shows the state after the click.
bool draw_expander(const ui::Rect& cell, float x, const ProcessRow& row, const ui::Response& line,
                   ProcessesPageState& page) {
  const std::string key = expansion_key(row.process->name, row.process->path);
  const ui::Rect area(ImVec2(x, cell.Min.y), ImVec2(x + kExpanderWidth, cell.Max.y));
  // Tested against where the left button was last pressed, not where the pointer is now.
  const bool on_expander = area.Contains(ImGui::GetIO().MouseClickedPos[0]);
  if (line.clicked && on_expander) flip(page.expanded, key);
  // Read after the flip, so the arrow already shows the state that this click produced.
  const bool open = page.expanded.contains(key);
  const float cx = x + 5, cy = cell.GetCenter().y;
  const ImU32 color = theme::kMutedText.u32();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (open)
    draw->AddTriangleFilled(ImVec2(cx - 4, cy - 2), ImVec2(cx + 4, cy - 2), ImVec2(cx, cy + 3), color);
  else
    draw->AddTriangleFilled(ImVec2(cx - 2, cy - 4), ImVec2(cx + 3, cy), ImVec2(cx - 2, cy + 4), color);
  // Returned so that process_rows does not flip the group a second time on a double click here.
  return on_expander;
}

}  // namespace

std::string process_badge(const ProcessInfo& process, std::span<const Alert> alerts) {
  if (process.zombie) return "Zombie";
  if (process.suspended) return "Suspendu";
  for (const auto& alert : alerts)
    if (alert.pid == process.pid) return std::string(label(alert.kind));
  return {};
}

std::string process_row_name(const ProcessRow& row) {
  const ProcessInfo& p = *row.process;
  // A member line always shows the process name; a top line shows its description when it has one.
  std::string text = !row.is_child && !p.description.empty() ? p.description : p.name;
  if (is_group(row)) text += fmt::format("  ×{}", row.count);
  return text;
}

RowCells row_cells(const ProcessRow& row, float memory_size) {
  RowCells c;
  c.cpu = one_decimal(row.cpu) + " %";
  // A CPU figure below 0.05, which reads "0.0 %", or NaN, is muted.
  c.cpu_muted = !(row.cpu >= 0.05f);
  c.memory = format_known(row.memory, format_bytes);
  c.memory_muted = !row.memory;
  // An unknown figure reads "—" in the muted colour, without a meter.
  c.io = format_known(row.io_rate, [](double rate) { return one_decimal(rate / 1048576.0) + " Mo/s"; });
  c.io_muted = !(row.io_rate.value_or(0) >= 52000);
  c.gpu = format_known(row.gpu, [](float gpu) { return one_decimal(std::min(gpu, 100.0f)) + " %"; });
  c.gpu_muted = !(row.gpu.value_or(0) >= 0.05f);
  c.connections = format_count(row.connections);
  c.connections_muted = row.connections.value_or(0) == 0;
  // A group line leaves the PID cell empty.
  if (!is_group(row)) c.pid = std::to_string(row.process->pid);
  // Each meter is full at its own scale. CPU is full at 25 %, memory at a fifth of total memory,
  // I/O at 50,000,000 per second, and GPU at 50 %. For example, 1.6 GB used of 16 GB gives 0.1 × 5
  // = 0.5.
  c.cpu_meter = capped(row.cpu / 25.0);
  c.memory_meter = capped(static_cast<double>(row.memory.value_or(0)) / memory_size * 5.0);
  c.io_meter = capped(row.io_rate.value_or(0) / 50'000'000.0);
  c.gpu_meter = capped(row.gpu.value_or(0) / 50.0);
  return c;
}

std::uint64_t row_key(const ProcessRow& row) {
  if (!is_group(row)) return row.process->pid;
  // The hash uses the same name-and-path key as expansion, so a group keeps its identity while its
  // members come and go.
  const std::string key = expansion_key(row.process->name, row.process->path);
  return kGroupKeyBit | ImHashStr(key.data(), key.size());
}

ImGuiID process_menu_id() { return ImGui::GetID("menu-processus"); }

void open_process_row_menu(uint32_t pid) {
  // The menu follows the process, not the line: it is drawn after the rows for this PID.
  ImGui::OpenPopupEx(process_menu_id());
  // Stored as an int; process_row_menu casts it back to uint32_t.
  ImGui::GetStateStorage()->SetInt(menu_pid_key(), static_cast<int>(pid));
}

void process_name_cell(const AppState& state, const ui::Rect& rect, const ProcessRow& row) {
  const std::string badge = process_badge(*row.process, state.alerts);
  ui::Rect name_rect = rect;
  const ui::FontSpec font13{theme::FontFamily::Proportional, 13};
  if (!badge.empty()) {
    // The name gives up 170 pixels to the badge but keeps at least 90 of its own.
    name_rect.Max.x = std::max(rect.Min.x + 90, rect.Max.x - 170);
    const ui::Rect badge_rect(ImVec2(name_rect.Max.x, rect.Min.y), rect.Max);
    ui::cell_text(badge_rect, {ui::HAlign::Right, ui::VAlign::Center}, badge,
                  {theme::FontFamily::Proportional, 11}, kBadgeColor);
  }
  ui::cell_text(name_rect, {ui::HAlign::Left, ui::VAlign::Center}, process_row_name(row), font13, theme::kText.u32());
}

const std::vector<ShownProcessRow>& held_process_rows(std::vector<ProcessRow> rows, bool resting,
                                                      ProcessesPageState& page, const AppState& state) {
  // Created on first use and then kept by the page across frames.
  if (!page.held_rows) page.held_rows = std::make_shared<ProcessRowsHold>();
  ProcessRowsBasis basis{page.sort, page.filter, page.apps_only, state.settings.group_processes, page.expanded};
  return page.held_rows->arrange(std::move(rows), resting, basis, row_key, state.snapshot);
}

void process_rows(std::size_t first, std::size_t end, std::span<const ShownProcessRow> rows, ProcessesPageState& page,
                  AppState& state, const ProcessCpuHistory& cpu_history, float memory_size) {
  const ImU32 text_colour = theme::kText.u32();
  const ImU32 muted = theme::kMutedText.u32();
  // The clipper's end may pass the row count; it is bounded here.
  end = std::min(end, rows.size());
  for (std::size_t i = first; i < end; ++i) {
    const ProcessRow& row = rows[i].row;
    const bool ended = rows[i].ended;
    const ImU32 text = ended ? muted : text_colour;
    const ProcessInfo& process = *row.process;
    // Only a live single process is highlighted; a group line never is, even when its
    // representative is selected.
    const bool selected = !ended && page.selected == process.pid && !is_group(row);
    // An ended row stays in its place under the pointer but answers nothing.
    ImGui::BeginDisabled(ended);
    const auto line = ui::table_row(kProcessColumns, row_key(row), kProcessRowHeight, selected, false);
    ImGui::EndDisabled();
    if (line.cells.size() != kProcessColumns.size()) continue;  // nothing drawn in this window
    const auto& cells = line.cells;
    const auto& r = line.response;

    // NOM: expander for a group of several, then the name from a fixed offset.
    const float x = cells[0].Min.x + (row.is_child ? kChildIndent : 0);
    // The short-circuit means draw_expander runs only for live groups, and only those react to an
    // expander click.
    const bool on_expander = !ended && is_group(row) && draw_expander(cells[0], x, row, r, page);
    ui::Rect name_rect = cells[0];
    name_rect.Min.x = x + kNameOffset;
    if (ended)
      ui::cell_text(name_rect, {ui::HAlign::Left, ui::VAlign::Center}, process_row_name(row),
                    {theme::FontFamily::Proportional, 13}, muted);
    else
      process_name_cell(state, name_rect, row);

    // 60 S: the process's own history; a group of several has none.
    if (!is_group(row) && !ended) {
      if (auto it = cpu_history.rings.find(process.pid); it != cpu_history.rings.end()) {
        const std::vector<float> values(it->second.begin(), it->second.end());
        // The scale starts at 2 so a nearly idle process does not fill the graph; a higher peak
        // raises it.
        float top = 2;
        for (const float v : values)
          if (v > top) top = v;
        ui::Rect graph = cells[1];
        graph.Min.y += 5;
        graph.Max.y -= 5;
        ui::paint_graph(graph, values, 60, top, theme::kProcessor.u32(), false);
      }
    }

    const RowCells c = row_cells(row, memory_size);
    // An ended row keeps its figures but shows no meters.
    if (!ended) {
      draw_meter(cells[2], c.cpu_meter, theme::kProcessor);
      draw_meter(cells[3], c.memory_meter, theme::kMemory);
      draw_meter(cells[4], c.io_meter, theme::kDisk);
      draw_meter(cells[5], c.gpu_meter, theme::kGraphics);
    }
    ui::cell_text_13(cells[2], true, c.cpu, c.cpu_muted ? muted : text);
    ui::cell_text_13(cells[3], true, c.memory, c.memory_muted ? muted : text);
    ui::cell_text_13(cells[4], true, c.io, c.io_muted ? muted : text);
    ui::cell_text_13(cells[5], true, c.gpu, c.gpu_muted ? muted : text);
    ui::cell_text_13(cells[6], true, c.connections, c.connections_muted ? muted : text);
    ui::cell_text_13(cells[7], true, c.pid, muted);

    // Ended rows stop here: no selection, expansion or menu.
    if (ended) continue;
    if (r.clicked || r.secondary_clicked) page.selected = process.pid;
    // On the expander the single click has already flipped the group.
    if (is_group(row) && r.double_clicked && !on_expander) flip(page.expanded, expansion_key(process.name, process.path));
    if (r.secondary_clicked) open_process_row_menu(process.pid);
  }
}

void process_row_menu(AppState& state) {
  const ImGuiID id = process_menu_id();
  if (!ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) return;
  // 0 when nothing has been stored yet.
  const auto pid = static_cast<uint32_t>(ImGui::GetStateStorage()->GetInt(menu_pid_key(), 0));
  const ProcessInfo* process = find_process(*state.snapshot, pid);
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;
  // BeginPopupEx returns false while the popup is closed, and EndPopup must then not be called.
  if (!ImGui::BeginPopupEx(id, flags)) return;
  if (process)
    process_context_menu(state, *process);
  else
    ImGui::CloseCurrentPopup();  // its process left the list
  ImGui::EndPopup();
}

}  // namespace mardelion
