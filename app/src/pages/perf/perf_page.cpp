#include "pages/perf/perf_page.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "theme/theme.hpp"
#include "widgets/card.hpp"
#include "widgets/controls.hpp"
#include "widgets/graph.hpp"
#include "widgets/table.hpp"

namespace mardelion {

namespace {

constexpr float kGraphHeight = 260;
constexpr float kLeastContentHeight = 220;  // below it the page scrolls instead

// Window chips in the order they are added from the right edge.
constexpr std::pair<std::size_t, std::string_view> kWindowChips[] = {{2, "24 h"}, {1, "10 min"}, {0, "60 s"}};

}  // namespace

void window_chips(std::size_t& window, ui::Toolbar& bar) {
  // Drawn left to right as "60 s", "10 min", "24 h": the same row as laying out "24 h" first
  // from the right edge.
  for (auto it = std::rbegin(kWindowChips); it != std::rend(kWindowChips); ++it) {
    bar.place(ui::button_width(it->second));
    if (ui::chip_button(window == it->first, it->second)) window = it->first;
  }
}

void perf_navigation(PerfCategory& category, std::size_t& window) {
  ui::Toolbar bar("Performance");
  for (std::size_t i = 0; i < std::size(kPerfCategoryNames); ++i) {
    bar.place(ui::button_width(kPerfCategoryNames[i]));
    const auto value = static_cast<PerfCategory>(i);
    if (ui::chip_button(category == value, kPerfCategoryNames[i])) category = value;
  }
  // The span chips keep to the right edge, on the chips' line or on one of their own.
  float chips = 0;
  for (const auto& chip : kWindowChips) chips += ui::button_width(chip.second);
  chips += ImGui::GetStyle().ItemSpacing.x * static_cast<float>(std::size(kWindowChips) - 1);
  bar.place_end(chips);
  window_chips(window, bar);
}

void graph_card_body(const GraphData& data, theme::Rgb colour) {
  const ui::Response r = ui::graph_widget(kGraphHeight, data.values, data.points, data.max, colour.u32());
  if (!r.hovered || !ImGui::IsMousePosValid() || data.values.empty()) return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const auto pick = hover_pick(r.rect.Max.x, r.rect.GetWidth(), mouse.x, data.points, data.values.size());
  if (!pick) return;
  const float x = std::floor(pick->line_x);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x - 1, r.rect.Min.y), ImVec2(x, r.rect.Max.y),
                                            theme::kMutedText.u32());
  // The toolkit's placement: beside the pointer, moved inside the window near its edges.
  ImGui::BeginTooltip();
  const std::string text = hover_text(data.values[pick->index], data.max);
  ImGui::TextUnformatted(text.c_str());
  ImGui::EndTooltip();
}

void graph_card(std::string_view title, const GraphData& data, theme::Rgb colour) {
  ui::muted_text(title);
  ui::Card card(ImGui::GetContentRegionAvail().x);
  graph_card_body(data, colour);
}

void perf_content(const PerfPageState& state, const AppState& app) {
  switch (state.category) {
    case PerfCategory::Overview: overview_view(state, app); return;
    case PerfCategory::Cpu: cpu_view(state, app); return;
    case PerfCategory::Memory: memory_view(state, app); return;
    case PerfCategory::Disks: disks_view(app); return;
    case PerfCategory::Network: network_view(state, app); return;
    case PerfCategory::Gpu: gpu_view(state, app); return;
  }
}

void perf_page(PerfPageState& state, AppState& app) {
  perf_navigation(state.category, state.window);
  if (ImGui::BeginChild("##perf-contenu", ImVec2(0, ui::rest_height(kLeastContentHeight)), false)) perf_content(state, app);
  ImGui::EndChild();
}

}  // namespace mardelion
