#pragma once
// The Perf. page: the navigation row (category chips, time-span chips) over a scroll area that
// holds the overview or one of the five category views. Drawn into the current ImGui window
// every frame from the copies AppState holds; it changes nothing but its own PerfPageState.

#include <string_view>

#include "app/app_state.hpp"
#include "pages/perf/perf_series.hpp"
#include "theme/palette.hpp"
#include "widgets/controls.hpp"

namespace mardelion {

// Chip text of each category, in PerfCategory order.
inline constexpr std::string_view kPerfCategoryNames[] = {"Tout en direct", "Processeur", "Mémoire",
                                                          "Disques",        "Réseau",     "Graphique"};

void perf_page(PerfPageState& state, AppState& app);

// The navigation row's pieces; a click takes effect in the same frame.
void perf_navigation(PerfCategory& category, std::size_t& window);
void window_chips(std::size_t& window, ui::Toolbar& bar);

// The view of the current category, below the navigation row.
void perf_content(const PerfPageState& state, const AppState& app);

// A muted title over a card holding a 260-point graph with its hover read-out.
void graph_card(std::string_view title, const GraphData& data, theme::Rgb colour);
void graph_card_body(const GraphData& data, theme::Rgb colour);

// The views, drawn by perf_content.
void cpu_view(const PerfPageState& state, const AppState& app);
void memory_view(const PerfPageState& state, const AppState& app);
void disks_view(const AppState& app);
void network_view(const PerfPageState& state, const AppState& app);
void gpu_view(const PerfPageState& state, const AppState& app);
void overview_view(const PerfPageState& state, const AppState& app);

}  // namespace mardelion
