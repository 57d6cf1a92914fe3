#pragma once
// The lines of the Processus table: name with expander and badge, the 60-second graph, the
// load meters and the figures; selection, group opening and the row menu.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/app_state.hpp"
#include "pages/processes/process_rows.hpp"
#include "widgets/held_rows.hpp"
#include "widgets/response.hpp"

namespace mardelion {

// "Zombie", else "Suspendu", else the label of the process's first alert, else empty.
std::string process_badge(const ProcessInfo& process, std::span<const Alert> alerts);

// The description (the name for a member line or when there is none), then "  ×{count}" for
// a group of several.
std::string process_row_name(const ProcessRow& row);

// The figures of the CPU, MÉMOIRE, E/S, GPU, CONNEXIONS and PID cells.
struct RowCells {
  std::string cpu, memory, io, gpu, connections, pid;
  bool cpu_muted = false, memory_muted = false, io_muted = false, gpu_muted = false, connections_muted = false;
  // Meter fractions, capped at 1; a meter is drawn only above 0.005.
  float cpu_meter = 0, memory_meter = 0, io_meter = 0, gpu_meter = 0;
};
RowCells row_cells(const ProcessRow& row, float memory_size);

// The row's identity in the toolkit: from the PID, or the group key for a group of several,
// never from its position.
std::uint64_t row_key(const ProcessRow& row);

// Id of the row menu popup; the page remembers which PID it was opened on.
ImGuiID process_menu_id();

// Opens the row menu of the current window on this process.
void open_process_row_menu(uint32_t pid);

// What the user chose the rows by: a change of any of it re-sorts the rows even under the pointer.
struct ProcessRowsBasis {
  SortState sort;
  std::string filter;
  bool apps_only = false;
  bool group = false;
  std::unordered_set<std::string> expanded;
  bool operator==(const ProcessRowsBasis&) const = default;
};

// The rows as last shown, kept in their places while the pointer rests on the table.
struct ProcessRowsHold : ui::HeldRows<ProcessRow, std::uint64_t, ProcessRowsBasis> {};
using ShownProcessRow = ProcessRowsHold::Shown;

// The rows to draw this frame: `rows` in their order, or, while the pointer rests on the table,
// in the order last shown (page.held_rows) with newcomers last and ended ones in place.
const std::vector<ShownProcessRow>& held_process_rows(std::vector<ProcessRow> rows, bool resting,
                                                      ProcessesPageState& page, const AppState& state);

// Draws rows [first, end) and handles clicks, double clicks and the menu opening. An ended row
// is drawn muted and does nothing.
void process_rows(std::size_t first, std::size_t end, std::span<const ShownProcessRow> rows, ProcessesPageState& page,
                  AppState& state, const ProcessCpuHistory& cpu_history, float memory_size);

// The name text and its badge in the name cell (left edge already past the expander).
void process_name_cell(const AppState& state, const ui::Rect& rect, const ProcessRow& row);

// The open row menu, drawn for the process it was opened on while that PID is listed.
void process_row_menu(AppState& state);

}  // namespace mardelion
