// The five category views of the Perf. page: processor, memory, disks, network, graphics.

#include <imgui.h>

#include <algorithm>
#include <span>

#include "pages/perf/perf_figures.hpp"
#include "pages/perf/perf_page.hpp"
#include "theme/theme.hpp"
#include "widgets/card.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/graph.hpp"

namespace mardelion {

namespace {

constexpr float kCoreGraphHeight = 52;
constexpr float kMemoryBarHeight = 26;
constexpr float kMemoryBarRounding = 5;
constexpr float kFigureGap = 20;  // between figure blocks, so wide values never touch

// Figure blocks flowing left to right, wrapping when the width runs out.
void figure_row(const std::vector<Figure>& figures) {
  // Each block is placed before it is drawn, so the row can move it to a new line first.
  ui::FlowRow row(kFigureGap);
  for (const auto& f : figures) {
    row.place(ui::info_row_width(f.label, f.value));
    ui::info_row(f.label, f.value);
  }
}

void small_muted(std::string_view text) {
  // The font may be missing; the push and the pop both depend on it, which keeps the font stack
  // balanced.
  ImFont* font = theme::font(theme::FontFamily::Proportional, theme::kSmallTextSize);
  if (font) ImGui::PushFont(font);
  ui::muted_text(text);
  if (font) ImGui::PopFont();
}

void core_card(std::size_t row, std::size_t per_row, std::size_t i, const std::deque<float>& ring) {
  // The label takes the core's overall index. Example: 4 per row, row 2, column 1 gives core 9.
  small_muted(core_card_label(row * per_row + i, ring));
  // A deque is not contiguous: the values go through a small buffer.
  const std::vector<float> values(ring.begin(), ring.end());
  // Each core graph uses the core ring's capacity as its positions and a fixed top of 100.
  ui::graph_widget(kCoreGraphHeight, values, HistoryModel::kCoreSeriesCapacity, 100, theme::kProcessor.u32());
}

void core_card_row(std::span<const std::deque<float>> chunk, std::size_t row, std::size_t per_row) {
  ui::equal_columns(per_row, [&](std::size_t i, float width) {
    // The last row can hold fewer cores than per_row. Its spare columns stay empty, so the cards
    // keep the width of a full row.
    if (i >= chunk.size()) return;
    ui::Card card(width, {.margin = 6});
    core_card(row, per_row, i, chunk[i]);
  });
}

void memory_bar(const MemoryInfo& memory) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The width is clamped at 0 so a negative content width never gives an inverted rectangle.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const ui::Rect rect(pos, ImVec2(pos.x + width, pos.y + kMemoryBarHeight));
  // The space is reserved before ItemAdd, so a clipped bar still takes its height and the layout
  // below stays in place.
  ImGui::ItemSize(rect.GetSize());
  if (!ImGui::ItemAdd(rect, ImGui::GetID("barre-memoire"))) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(rect.Min, rect.Max, theme::kSeparator.u32(), kMemoryBarRounding);
  const float used = width * memory_bar_fraction(memory);
  // A fill narrower than one pixel is not drawn. Example: width 400 and a fraction of 0.001 give
  // 0.4.
  if (used >= 1)
    draw->AddRectFilled(rect.Min, ImVec2(rect.Min.x + used, rect.Max.y), theme::kMemory.u32(), kMemoryBarRounding);
  // The hover test works because ItemAdd registered the bar as the last item.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", memory_bar_tooltip(memory).c_str());
}

float full_width() { return ImGui::GetContentRegionAvail().x; }

}  // namespace

void cpu_view(const PerfPageState& state, const AppState& app) {
  const Snapshot& s = *app.snapshot;
  graph_card(s.cpu.name, window_series(app.history, state.window, cpu_of_sample), theme::kProcessor);
  figure_row(cpu_stats(s));
  ImGui::Dummy(ImVec2(0, 6));
  // Rows are cut from the core list. Example: 10 cores at 4 per row give chunks of 4, 4 and 2 on
  // rows 0, 1 and 2.
  const std::size_t per_row = cores_per_row(full_width());
  const std::span<const std::deque<float>> series(app.history.core_series);
  for (std::size_t start = 0, row = 0; start < series.size(); start += per_row, ++row)
    core_card_row(series.subspan(start, std::min(per_row, series.size() - start)), row, per_row);
}

void memory_view(const PerfPageState& state, const AppState& app) {
  const MemoryInfo& memory = app.snapshot->memory;
  graph_card("Utilisation de la mémoire", window_series(app.history, state.window, memory_of_sample), theme::kMemory);
  memory_bar(memory);
  figure_row(memory_stats(memory));
}

void disks_view(const AppState& app) {
  for (const auto& disk : app.snapshot->disks) {
    ui::Card card(full_width());
    ui::strong_text(disk.name);
    figure_row(disk_stats(disk));
  }
}

void network_view(const PerfPageState& state, const AppState& app) {
  GraphData graph = window_series(app.history, state.window, network_of_sample);
  // The scale comes from the plotted values and is at least 125000, which is above 100. hover_text
  // therefore shows this graph's values as rates.
  graph.max = network_top(graph.values);
  graph_card(network_graph_title(graph.max), graph, theme::kNetwork);
  for (const auto& net : app.snapshot->nets) {
    ui::Card card(full_width());
    ui::strong_text(net.name);
    ui::muted_text(net.description);
    figure_row(net_stats(net));
  }
}

void gpu_view(const PerfPageState& state, const AppState& app) {
  const auto& gpus = app.snapshot->gpus;
  // With no graphics card the view shows only the message, with no graph.
  if (gpus.empty()) {
    ui::wrapped_text("Aucune carte graphique détectée sur ce PC.");
    return;
  }
  graph_card("Carte la plus chargée", window_series(app.history, state.window, gpu_of_sample), theme::kGraphics);
  for (const auto& gpu : gpus) {
    ui::Card card(full_width());
    ui::strong_text(gpu.name);
    figure_row(gpu_stats(gpu));
  }
}

}  // namespace mardelion
