#pragma once
// The Processus page: toolbar with the filter field, five resource tiles, the anomaly banner,
// the grouped process table, the inspector of the selected process and the status line.
//
// The page draws into the current ImGui window (the page area the dispatch opened), every
// frame, from the copies AppState holds. It never acts on a process itself beyond what its
// rows' menus do: ending a process is stored as a PendingConfirm for the confirmation dialog.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "engine/alert.hpp"
#include "engine/history_model.hpp"
#include "snapshot.hpp"
#include "theme/palette.hpp"
#include "widgets/controls.hpp"
#include "widgets/table.hpp"

namespace mardelion {

// The table's columns, in display order (indices are those of compare_process_rows).
inline constexpr std::array<ui::ColumnSpec, 8> kProcessColumns = {{
    {"NOM", 0, false},
    {"60 S", 90, false},
    {"CPU", 76, true},
    {"MÉMOIRE", 96, true},
    {"E/S", 90, true},
    {"GPU", 70, true},
    {"CONNEXIONS", 100, true},
    {"PID", 74, true},
}};

inline constexpr float kProcessRowHeight = 26;

// One resource tile, built from the shown snapshot and the last 60 s of history.
struct ResourceTile {
  std::string label;
  theme::Rgb color;
  std::string value;
  std::string note;
  std::vector<float> values;  // oldest first
  float scale = 100;          // the value at the graph's top edge
};

std::array<ResourceTile, 5> resource_tile_data(const Snapshot& snapshot, const HistoryModel& history);

// "{name} : {kind label}" for each alert.
std::vector<std::string> alert_summaries(std::span<const Alert> alerts);

// "{} comportement{} inhabituel{}".
std::string anomaly_banner_label(std::size_t alert_count);

// "{} processus · {} · Ctrl maintenu : figer · … · collecte {:.0} ms".
std::string processes_status_text(const Snapshot& snapshot, bool frozen_or_ctrl);

// The whole page, for one frame.
void processes_page(ProcessesPageState& page, AppState& state, ProcessCpuHistory& cpu_history);

// Pieces of the page, top to bottom.
void processes_toolbar(ProcessesPageState& page, AppState& state);
void processes_toolbar_actions(ProcessesPageState& page, AppState& state, ui::Toolbar& bar);
// How many of the five tiles share a line of that width (as evenly as the lines allow).
std::size_t tiles_per_line(float width, float spacing);
void resource_tiles(AppState& state);
void anomaly_banner_row(AppState& state);

// The banner in its place above the table. It takes that place, gives it back or changes its
// height only while the pointer is off the banner and the table (`pointer_on_table`: on either),
// so it never covers a row nor moves one under the pointer; findings that come meanwhile wait
// for the pointer to leave.
void anomaly_banner_place(ProcessesPageState& page, AppState& state, bool pointer_on_table);

// The inspector of the selected process, in its framed panel beside the table.
void inspector_side_panel(const ProcessInfo& selected, ProcessesPageState& page, AppState& state, float height);

}  // namespace mardelion
