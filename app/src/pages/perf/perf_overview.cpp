// The "Tout en direct" view: four tiles, the heat map of the logical processors, the disks.

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "pages/perf/overview_model.hpp"
#include "pages/perf/perf_figures.hpp"
#include "pages/perf/perf_page.hpp"
#include "widgets/card.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/graph.hpp"

namespace mardelion {

namespace {

// Header band height of a tile: a 22-point upper line (kTileUpperBand) and the remaining 16 points
// below it.
constexpr float kTileHeaderHeight = 38;
constexpr float kTileHeaderSplit = 190;
// On narrow tiles the figure column takes at most this share of the header width.
constexpr float kNarrowFigureShare = 0.55f;
constexpr float kTileUpperBand = 22;
constexpr float kTileFooterHeight = 16;
constexpr float kDiskRowHeight = 20;

using ui::Alignment;
using ui::FontSpec;
using ui::HAlign;
using ui::VAlign;
using theme::FontFamily;

// A rectangle of the available width and that height, taken from the layout; hover-sensitive
// when id is not 0.
ui::Rect take_row(float height, ImGuiID id = 0) {
  // ItemSize advances the layout cursor and ItemAdd registers the rectangle. With an id of 0 the
  // item takes part in layout and clipping only.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ui::Rect rect(pos, ImVec2(pos.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f), pos.y + height));
  ImGui::ItemSize(rect.GetSize());
  ImGui::ItemAdd(rect, id);
  return rect;
}

void overview_tile(const OverviewTile& tile, float graph_height) {
  const ui::Rect header = take_row(kTileHeaderHeight, ImGui::GetID("entete"));
  // A narrow tile keeps room for its name beside the figure.
  const float split = header.Max.x - std::min(kTileHeaderSplit, header.GetWidth() * kNarrowFigureShare);
  const float band = header.Min.y + kTileUpperBand;
  const ui::Rect left_upper(header.Min, ImVec2(split, band));
  const ui::Rect left_lower(ImVec2(header.Min.x, band), ImVec2(split, header.Max.y));
  const ui::Rect right_upper(ImVec2(split, header.Min.y), ImVec2(header.Max.x, band));
  const ui::Rect right_lower(ImVec2(split, band), header.Max);
  const Alignment left{HAlign::Left, VAlign::Center};
  const Alignment right{HAlign::Right, VAlign::Center};
  ui::cell_text(left_upper, left, tile.name, FontSpec{FontFamily::Proportional, 14.5f}, theme::kText.u32());
  ui::cell_text(left_lower, left, tile.caption, FontSpec{FontFamily::Proportional, 11}, theme::kMutedText.u32());
  ui::cell_text(right_upper, right, tile.value, FontSpec{FontFamily::Monospace, 22}, tile.colour.u32());
  ui::cell_text(right_lower, right, tile.note, FontSpec{FontFamily::Proportional, 11}, theme::kMutedText.u32());

  // The graph sits below the header at the height computed from the visible area and uses the
  // tile's colour.
  ui::graph_widget(graph_height, tile.graph.values, tile.graph.points, tile.graph.max, tile.colour.u32());

  const ui::Rect footer = take_row(kTileFooterHeight);
  ui::cell_text(footer, left, fmt::format("En tête : {}", tile.top_line), FontSpec{FontFamily::Proportional, 11.5f},
                theme::kMutedText.u32());
}

void overview_tiles_row(std::span<const OverviewTile> tiles, float graph_height, std::size_t columns) {
  // Each row's span starts at a different tile, so the data pointer keeps the ID stacks of
  // separate rows apart.
  ImGui::PushID(tiles.data());
  // equal_columns is always given the full column count, so a short last row keeps the same tile
  // width and leaves its extra columns empty.
  ui::equal_columns(columns, [&](std::size_t i, float width) {
    if (i >= tiles.size()) return;
    ImGui::PushID(static_cast<int>(i));
    ui::Card card(width);
    overview_tile(tiles[i], graph_height);
    ImGui::PopID();
  });
  ImGui::PopID();
}

void thread_heat_map(const Snapshot& snapshot) {
  const std::vector<float>& cores = snapshot.cpu.cores;
  ui::strong_text(heat_map_title(cores.size()));
  if (cores.empty()) return;
  const HeatMapLayout layout = heat_map_layout(cores.size(), ImGui::GetContentRegionAvail().x);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::PushID("coeur");
  for (std::size_t r = 0; r < layout.rows; ++r) {
    const ui::Rect row = take_row(kHeatRowHeight);
    // A row out of view still took its layout space in take_row but draws nothing.
    if (!ImGui::IsItemVisible()) continue;
    ImGui::PushID(static_cast<int>(r));
    const std::size_t first = r * layout.columns;
    // The last row may be short: 20 processors in 6 columns leave 2 cells on row 3.
    const std::size_t count = std::min(layout.columns, cores.size() - first);
    for (std::size_t j = 0; j < count; ++j) {
      const float v = cores[first + j];
      const float left = row.Min.x + heat_cell_left(layout, j);
      const ui::Rect cell(ImVec2(left, row.Min.y), ImVec2(left + layout.cell_width, row.Max.y));
      draw->AddRectFilled(cell.Min, cell.Max, heat_colour(v).u32(), 5);
      // IDs come from the column index inside the row's PushID, so cells in different rows do not
      // collide.
      const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(j));
      ImGui::ItemAdd(cell, id);
      if (heat_shows_label(layout.cell_width))
        ui::cell_text(cell, {HAlign::Center, VAlign::Center}, fmt::format("{:.0f}", v),
                      FontSpec{FontFamily::Monospace, 11}, heat_label_colour(v).u32());
      // The tooltip numbers threads from 0, using the index into cores.
      if (ImGui::ItemHoverable(cell, id)) ImGui::SetTooltip("%s", heat_tooltip(first + j, v).c_str());
    }
    ImGui::PopID();
  }
  ImGui::PopID();
}

void disks_overview(const AppState& app) {
  ui::strong_text("Disques");
  const FontSpec font{FontFamily::Proportional, 13};
  const Alignment left{HAlign::Left, VAlign::Center};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Decided once for every row, from the same width disk_row_layout tests, so the row height
  // matches the layout it returns.
  const bool stacked = ImGui::GetContentRegionAvail().x < kWideDiskRow;
  for (const auto& disk : app.snapshot->disks) {
    // A stacked row is three lines tall: name, bar with figure, details.
    ui::Rect row = take_row(stacked ? 3 * kDiskRowHeight : kDiskRowHeight);
    const DiskRowLayout at = disk_row_layout(row.Min.x, row.GetWidth(), disk.active);
    // Defaults for the one-line layout: the name before the bar and the details after the figure.
    ui::Rect name(row.Min, ImVec2(at.split, row.Max.y)), details(ImVec2(at.figure_end, row.Min.y), row.Max);
    if (at.stacked) {
      name = ui::Rect(row.Min, ImVec2(row.Max.x, row.Min.y + kDiskRowHeight));
      details = ui::Rect(ImVec2(row.Min.x, row.Max.y - kDiskRowHeight), row.Max);
      // The bar line shrinks to the middle third.
      row = ui::Rect(ImVec2(row.Min.x, row.Min.y + kDiskRowHeight), ImVec2(row.Max.x, row.Max.y - kDiskRowHeight));
    }
    ui::cell_text(name, left, disk.name, font, theme::kText.u32());
    const float bar_top = row.Min.y + 6, bar_bottom = row.Max.y - 6;
    draw->AddRectFilled(ImVec2(at.split, bar_top), ImVec2(at.bar_end, bar_bottom), theme::kSeparator.u32(), 3);
    if (at.fill_end > at.split)
      draw->AddRectFilled(ImVec2(at.split, bar_top), ImVec2(at.fill_end, bar_bottom), theme::kDisk.u32(), 3);
    ui::cell_text(ui::Rect(ImVec2(at.bar_end, row.Min.y), ImVec2(at.figure_end, row.Max.y)),
                  {HAlign::Right, VAlign::Center}, whole_percent(disk.active), font, theme::kText.u32());
    // Stacked, the details start at the left edge: no leading spaces.
    const std::string text = disk_row_details(disk);
    // The details text begins with spaces followed by a word, so find_first_not_of finds a
    // position and substr stays in range.
    ui::cell_text(details, left, at.stacked ? std::string_view(text).substr(text.find_first_not_of(' ')) : text, font,
                  theme::kMutedText.u32());
  }
}

}  // namespace

// Draws the tiles in rows, then the heat map card, then the disks card, each at the full available
// width.
void overview_view(const PerfPageState& state, const AppState& app) {
  // Taken before anything is drawn: the visible height of the scroll area.
  const float graph_height = overview_graph_height(ImGui::GetContentRegionAvail().y);
  const auto tiles = overview_tiles(*app.snapshot, app.history, state.window);
  const std::size_t columns = overview_columns(ImGui::GetContentRegionAvail().x);
  const std::span<const OverviewTile> all(tiles);
  // With 2 columns the tiles go in rows [0, 1] and [2, 3]; with 1 column each tile gets its own
  // row.
  for (std::size_t start = 0; start < all.size(); start += columns)
    overview_tiles_row(all.subspan(start, std::min(columns, all.size() - start)), graph_height, columns);
  {
    ui::Card card(ImGui::GetContentRegionAvail().x);
    thread_heat_map(*app.snapshot);
  }
  // This card closes when the function returns, after disks_overview has drawn into it.
  ui::Card card(ImGui::GetContentRegionAvail().x);
  disks_overview(app);
}

}  // namespace mardelion
