#pragma once
// The Détails page: every process of the shown snapshot on one line, in eleven columns, as a
// flat sorted list or as a tree of parents and children ("Arbre"); its own filter and
// selection, Delete and "Terminer la tâche" through the confirmation dialog, the process menu
// on a row, and "Exporter CSV". Answers the go-to-PID requests of other pages.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "app/app_state.hpp"
#include "pages/details/detail_rows.hpp"
#include "widgets/controls.hpp"

namespace mardelion {

inline constexpr float kDetailRowHeight = 22;

// The whole page, for one frame, in the current window (the page area).
void details_page(DetailsPageState& page, AppState& state);

// Title, filter field, "Arbre", then the actions at the right end. `rows` are the filtered
// processes in snapshot order: what "Exporter CSV" writes.
void details_toolbar(DetailsPageState& page, AppState& state, std::span<const ProcessInfo* const> rows,
                     const ProcessInfo* selected);
void details_actions(AppState& state, std::span<const ProcessInfo* const> rows, const ProcessInfo* selected,
                     ui::Toolbar& bar);

// Header and rows; `scroll_to` is a position in `display` to bring into view this frame.
void details_table(DetailsPageState& page, AppState& state, std::span<const ProcessInfo* const> rows,
                   std::span<const DisplayEntry> display, std::optional<std::size_t> scroll_to);

// Draws display entries [first, end) and handles their clicks and menu opening.
void details_rows(std::size_t first, std::size_t end, DetailsPageState& page, std::span<const ProcessInfo* const> rows,
                  std::span<const DisplayEntry> display);

}  // namespace mardelion
