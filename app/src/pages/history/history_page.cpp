/*
 * Draws the Historique page each frame: window chips, a clickable bar chart of processor load, the
 * figures of the selected bar, a clear button and a clipped table of per-application totals.
 * history_page calls these pieces in that order. The chips and the chart write page.window and
 * page.selected, and bucket_details reads the selection only while it indexes an existing bucket.
 * The clear button replaces app.history with an empty model. For that reason the chart's bucket
 * pointers live in a block that closes before the button is drawn.
 */
#include "pages/history/history_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "pages/history/history_model_view.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/card.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/table.hpp"

namespace mardelion {

namespace {

constexpr float kBarRounding = 2;
constexpr float kLeastRowsHeight = 150;  // below it the page scrolls instead

// Builds a fresh sorted copy of the rows every frame, then lets the list clipper submit only the
// rows inside the visible part of the scroll table.
void history_table(HistoryPageState& page, const HistoryModel& history) {
  // Sorted by the order held at the start of the frame; a click on a title shows next frame.
  const std::vector<HistoryRow> rows = sorted_history_rows(history.apps, page.sort);
  ui::ScrollTable table("historique-lignes", kHistoryColumns, page.sort, {.min_height = kLeastRowsHeight});
  if (table.open()) {
    ImGuiListClipper clipper;
    // The clipper's item height must match the space each loop iteration takes, the row plus its
    // gap; otherwise rows are skipped or repeated while scrolling.
    clipper.Begin(static_cast<int>(rows.size()), ui::table_row_pitch(kHistoryRowHeight));
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const HistoryRow& row = rows[static_cast<std::size_t>(i)];
        // The last flag is true on odd indices (1, 3, 5…), so neighbouring rows alternate.
        const ui::TableRow drawn = ui::table_row(kHistoryColumns, *row.name, kHistoryRowHeight, false, i % 2 == 1);
        ui::table_row_gap();
        const auto cells = history_row_cells(row);
        // cells[c] goes to column c, so history_row_cells must give its texts in kHistoryColumns
        // order.
        for (std::size_t c = 0; c < cells.size(); ++c)
          ui::cell_text_13(drawn.cells[c], kHistoryColumns[c].numeric, cells[c], theme::kText.u32());
      }
  }
}

}  // namespace

// Window 0 is ten minutes and 1 is 24 hours. The selection is reset because a bucket index from
// one window means a different time in the other.
void history_window_chips(HistoryPageState& page) {
  ui::Toolbar bar("Historique");
  bar.place(ui::button_width("10 dernières minutes"));
  if (ui::chip_button(page.window == 0, "10 dernières minutes")) {
    page.window = 0;
    page.selected.reset();
  }
  bar.place(ui::button_width("24 heures"));
  if (ui::chip_button(page.window == 1, "24 heures")) {
    page.window = 1;
    page.selected.reset();
  }
}

// Reserves one chart-height rectangle of the full available width as a single button item. The
// hovered slot is computed from the pointer's x and the chart's right edge.
void history_bars(std::size_t max_buckets, const std::vector<const HistorySample*>& buckets, HistoryPageState& page) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const ui::Rect area(pos, ImVec2(pos.x + width, pos.y + kHistoryChartHeight));
  const ImGuiID id = ImGui::GetID("graphique");
  ImGui::ItemSize(area.GetSize());
  // ItemAdd returns false when the rectangle is clipped; ItemSize has still taken its layout
  // space, but there is no click and no drawing.
  const bool shown = ImGui::ItemAdd(area, id);
  bool hovered = false, held = false;
  const bool clicked = shown && ImGui::ButtonBehavior(area, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);

  // The slot width comes from max_buckets, not the current count, so bars keep the same width
  // while the history fills up.
  const float w = history_slot_width(area.GetWidth(), max_buckets);
  std::optional<std::size_t> hovered_slot;
  if (hovered && ImGui::IsMousePosValid())
    hovered_slot = history_hovered_slot(area.Max.x, w, ImGui::GetIO().MousePos.x, buckets.size());
  // The click copies the hovered slot even when it is empty, so a click off the bars clears the
  // selection.
  if (clicked) page.selected = hovered_slot;

  if (shown) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      const float cpu = buckets[i]->cpu;
      const BarGeometry bar = history_bar(area.Max.x, area.Max.y, area.GetHeight(), w, i, cpu);
      if (!bar.visible) continue;
      // An empty optional compares unequal to every index, so with nothing selected or hovered no
      // bar is highlighted.
      const bool highlighted = page.selected == i || hovered_slot == i;
      const BarColour colour = history_bar_colour(highlighted, cpu);
      draw->AddRectFilled(ImVec2(bar.left, bar.top), ImVec2(bar.right, area.Max.y), colour.rgb.u32(colour.alpha),
                          kBarRounding);
    }
  }
}

// Lays out a flowing row: the bucket headline in strong text, then each top-program text in the
// accent colour, placed by its measured width.
void bucket_details(uint64_t age_secs, const HistorySample& sample) {
  ui::FlowRow row;
  const std::string headline = bucket_headline(age_secs, sample);
  // Wider than the card: it wraps on its own lines.
  const float line = ImGui::GetContentRegionAvail().x;
  row.place(std::min(ImGui::CalcTextSize(headline.c_str()).x, line));
  ui::strong_text(headline);
  for (const std::string& text : bucket_top_texts(sample)) {
    row.place(ImGui::CalcTextSize(text.c_str()).x);
    ImGui::TextColored(theme::kAccent.vec4(), "%s", text.c_str());
  }
}

// shared may be null; then only the page's own copy and the selection are cleared.
void history_apps_header(HistoryModel& history, SharedState* shared, HistoryPageState& page) {
  ui::Toolbar bar;
  bar.place(ImGui::CalcTextSize("Par application").x, true);
  ui::strong_text("Par application");
  bar.place(ui::button_width("Effacer l'historique"));
  if (ui::button("Effacer l'historique").clicked) {
    if (shared) clear_history(*shared);
    // Emptying the local copy as well keeps this frame's table from showing the cleared totals.
    history = HistoryModel{};
    page.selected.reset();
  }
}

void history_page(HistoryPageState& page, AppState& app) {
  history_window_chips(page);
  ui::muted_text("Enregistré depuis le lancement de Mardelion. Cliquez sur un pic.");

  const HistoryWindow& window = history_window(page.window);
  {
    // The buckets point into the history copy: they are not used once it may be cleared below.
    const auto buckets =
        downsample_max(history_series(app.history, page.window), window.samples_per_bucket, window.max_buckets);
    ui::Card card(ImGui::GetContentRegionAvail().x);
    history_bars(window.max_buckets, buckets, page);
    if (buckets.empty()) ImGui::TextUnformatted(window.empty_text.data(), window.empty_text.data() + window.empty_text.size());
    // The bounds check covers a selection that outlives a shrunken series. The age is index ×
    // age_step_secs, so slot 3 with a step of 60 gives 180 seconds.
    if (page.selected && *page.selected < buckets.size())
      bucket_details(*page.selected * window.age_step_secs, *buckets[*page.selected]);
  }
  ImGui::Dummy(ImVec2(0, 4));
  history_apps_header(app.history, app.shared.get(), page);
  // Runs after the clear button, so a click empties the table in the same frame.
  history_table(page, app.history);
}

}  // namespace mardelion
