#pragma once
// The Historique page: the processor load of the last 10 minutes or 24 hours as bars, the
// figures and busiest programs of a clicked bar, the totals per application, and the clearing
// of the whole history. Drawn into the current ImGui window every frame from AppState.history.

#include <array>
#include <vector>

#include "app/app_state.hpp"
#include "widgets/table.hpp"

namespace mardelion {

inline constexpr std::array<ui::ColumnSpec, 4> kHistoryColumns = {{
    {"APPLICATION", 0, false},
    {"TEMPS PROCESSEUR", 160, true},
    {"ENTRÉES-SORTIES", 150, true},
    {"PIC MÉMOIRE", 130, true},
}};

inline constexpr float kHistoryRowHeight = 24;

void history_page(HistoryPageState& page, AppState& app);

// The heading row: a click on a chip sets the window and clears the selection.
void history_window_chips(HistoryPageState& page);

// The chart's content; a click selects the bucket under the pointer (or none).
void history_bars(std::size_t max_buckets, const std::vector<const HistorySample*>& buckets, HistoryPageState& page);

void bucket_details(uint64_t age_secs, const HistorySample& sample);

// "Par application" with "Effacer l'historique": the shared history (under its write lock) and
// the page's copy are replaced by empty ones and the selection is cleared.
void history_apps_header(HistoryModel& history, SharedState* shared, HistoryPageState& page);

}  // namespace mardelion
