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
#include "widgets/held_rows.hpp"

namespace mardelion {

inline constexpr float kDetailRowHeight = 22;

// One line of the table: a process and its tree depth.
struct DetailLine {
  const ProcessInfo* process = nullptr;
  std::size_t depth = 0;
};

// What the user chose the lines by: a change of it re-sorts them even under the pointer.
struct DetailLinesBasis {
  SortState sort;
  std::string filter;
  bool tree = false;
  bool operator==(const DetailLinesBasis&) const = default;
};

// The lines as last shown, kept in their places while the pointer rests on the table.
struct DetailLinesHold : ui::HeldRows<DetailLine, uint32_t, DetailLinesBasis> {};
using ShownDetailLine = DetailLinesHold::Shown;

// The whole page, for one frame, in the current window (the page area).
void details_page(DetailsPageState& page, AppState& state);

// Title, filter field, "Arbre", then the actions at the right end. `rows` are the filtered
// processes in snapshot order: what "Exporter CSV" writes.
void details_toolbar(DetailsPageState& page, AppState& state, std::span<const ProcessInfo* const> rows,
                     const ProcessInfo* selected);
void details_actions(AppState& state, std::span<const ProcessInfo* const> rows, const ProcessInfo* selected,
                     ui::Toolbar& bar);

// Header and lines; the lines are arranged here, under the pointer as they were when it rests on
// the table. `go_to`: the PID whose line is brought into view this frame.
void details_table(DetailsPageState& page, AppState& state, std::span<const ProcessInfo* const> rows,
                   std::span<const DisplayEntry> display, std::optional<uint32_t> go_to);

// Draws lines [first, end) and handles their clicks and menu opening; an ended line is drawn
// muted and does nothing.
void details_rows(std::size_t first, std::size_t end, DetailsPageState& page, std::span<const ShownDetailLine> lines);

}  // namespace mardelion
