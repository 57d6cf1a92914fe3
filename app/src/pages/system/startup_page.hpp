#pragma once
// The Démarrage page: the programs the desktop starts with the session, each with a switch,
// its folder and its command.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "widgets/table.hpp"

namespace mardelion {

inline constexpr std::array<ui::ColumnSpec, 5> kStartupColumns = {{
    {"NOM", 240, false},
    {"ÉDITEUR", 200, false},
    {"SOURCE", 170, false},
    {"COMMANDE", 0, false},
    {"ACTIVÉ", 80, false},
}};

inline constexpr float kStartupRowHeight = 30;

bool compare_startup_entries(const ui::SortState& sort, const StartupEntry& a, const StartupEntry& b);

// The list in table order: the loader's order at column 0 ascending, else sorted stably.
std::vector<StartupEntry> sorted_startup_entries(std::vector<StartupEntry> entries, const ui::SortState& sort);

using ShownStartupEntry = StartupRows::Shown;

void startup_page(PageStates& pages, AppState& state);
void startup_header(const std::optional<std::vector<StartupEntry>>& entries);
// Draws rows [first, end); an entry gone from the folders is drawn muted and does nothing.
void startup_rows(std::size_t first, std::size_t end, std::span<const ShownStartupEntry> entries, AppState& state,
                  ListLoader<std::vector<StartupEntry>>& loader);
void startup_context_menu(AppState& state, const StartupEntry& entry);

}  // namespace mardelion
