#pragma once
// The Détails list apart from drawing: its columns and cell texts, the order of two processes
// by a column, and the display list, flat or as a tree of parents and children.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot.hpp"
#include "widgets/sort_state.hpp"
#include "widgets/table.hpp"

namespace mardelion {

inline constexpr std::array<ui::ColumnSpec, 11> kDetailColumns = {{
    {"NOM", 260, false},
    {"PID", 70, true},
    {"STATUT", 110, false},
    {"UTILISATEUR", 130, false},
    {"CPU", 66, true},
    {"MÉMOIRE", 90, true},
    {"ARCH.", 56, false},
    {"THREADS", 74, true},
    {"HANDLES", 76, true},
    {"TEMPS CPU", 90, true},
    {"DESCRIPTION", 0, false, 158},  // the whole table at least 1180 wide
}};

inline constexpr float kDetailIndentStep = 14;
inline constexpr std::size_t kDetailIndentLevels = 10;

// "Zombie" (ended, not yet collected by its parent), else "Suspendu", else "Ne répond pas",
// else "En cours".
std::string_view detail_status_text(const ProcessInfo& process);

// How far a name at this tree depth is indented: 14 per level, at most 10 levels.
float detail_indent(std::size_t depth);

// The eleven cell texts, in column order (the NOM cell without its indentation); an unknown
// handle count reads "—".
std::array<std::string, 11> detail_cells(const ProcessInfo& process);

// Where `a` goes relative to `b` when the table is sorted by `sort`: by the column's key
// (name lower-cased for 0 and any column above 10; the texts byte by byte; the CPU in the
// floating-point total order), reversed when descending, an unknown memory or handle count
// after every known one in both directions; equal keys by ascending PID.
std::strong_ordering compare_detail_processes(const ProcessInfo& a, const ProcessInfo& b, const ui::SortState& sort);

// Stable sort of the rows by compare_detail_processes.
void sort_detail_rows(std::vector<const ProcessInfo*>& rows, const ui::SortState& sort);

struct DisplayEntry {
  std::size_t row = 0;    // index into the sorted rows
  std::size_t depth = 0;  // tree level, 0 for a root and in the flat list
};

// The display list of the sorted rows. Flat: every row at depth 0. Tree: a row goes under the
// row of its parent PID when that one has run at least as long (a younger "parent" holds a
// reused PID); the others are roots. Walked depth first without recursion, every row once;
// rows caught in a loop of parents come last, at depth 0.
std::vector<DisplayEntry> detail_display_list(std::span<const ProcessInfo* const> rows, bool tree);

}  // namespace mardelion
