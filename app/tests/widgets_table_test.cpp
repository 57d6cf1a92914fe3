#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>
#include <optional>

#include "support/imgui_harness.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/table.hpp"

namespace mardelion::ui {
namespace {

constexpr ImU32 kSelected = theme::Rgb{23, 42, 51}.u32();
constexpr ImU32 kHovered = theme::Rgb{23, 28, 36}.u32();
constexpr ImU32 kOdd = theme::Rgb{14, 17, 21}.u32();

TEST(TableLayout, FixedAndFlexibleColumns) {
  const ColumnSpec mixed[] = {{"NOM", 200}, {"CHEMIN", 0}, {"PID", 80, true}, {"UTILISATEUR", 0}};
  auto slots = column_slots(mixed, 1000);
  ASSERT_EQ(slots.size(), 4u);
  const float lefts[] = {0, 200, 560, 640}, widths[] = {200, 360, 80, 360};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(slots[i].left, lefts[i]) << i;
    EXPECT_FLOAT_EQ(slots[i].width, widths[i]) << i;
  }

  // Fixed columns already fill the row: the flexible one gets 150 and the row overflows; the
  // first column, kept in view while the table scrolls sideways, then takes 40 % of the view.
  const ColumnSpec crowded[] = {{"A", 600}, {"B", 0}, {"C", 500}};
  slots = column_slots(crowded, 1000);
  EXPECT_FLOAT_EQ(slots[0].width, 400);
  EXPECT_FLOAT_EQ(slots[1].width, 150);
  EXPECT_FLOAT_EQ(slots[2].left + slots[2].width, 1050);
  EXPECT_FLOAT_EQ(column_slots(crowded, 200)[0].width, 100);  // at least 100
  // A flexible column with a least width of its own.
  const ColumnSpec least[] = {{"A", 800}, {"B", 0, false, 180}};
  EXPECT_FLOAT_EQ(column_slots(least, 1000)[1].width, 200);
  EXPECT_FLOAT_EQ(table_width(least, 1400), 1400);

  // No flexible column: the fixed widths as they are.
  const ColumnSpec fixed[] = {{"A", 100}, {"B", 50}};
  slots = column_slots(fixed, 1000);
  EXPECT_FLOAT_EQ(slots[1].left, 100);
  EXPECT_FLOAT_EQ(slots[1].width, 50);

  // Cells are inset by 6 on both sides over the row's full height.
  const auto cells = column_cells(mixed, Rect(ImVec2(10, 20), ImVec2(1010, 46)));
  EXPECT_FLOAT_EQ(cells[1].Min.x, 10 + 200 + 6);
  EXPECT_FLOAT_EQ(cells[1].Max.x, 10 + 560 - 6);
  EXPECT_FLOAT_EQ(cells[1].Min.y, 20);
  EXPECT_FLOAT_EQ(cells[1].Max.y, 46);
}

TEST(TableLayout, TheFirstColumnStaysInViewWhenScrolledSideways) {
  const ColumnSpec columns[] = {{"NOM", 240}, {"ÉDITEUR", 200}, {"ACTIVÉ", 80}};
  // A view 300 wide from x 50; the row scrolled by 150, so it starts at x -100.
  const float view_width = 300;
  const float first = column_slots(columns, view_width)[0].width;
  ASSERT_FLOAT_EQ(first, 120);  // 40 % of the view
  const auto cells = column_cells(columns, Rect(ImVec2(-100, 0), ImVec2(-100 + table_width(columns, view_width), 30)), 50,
                                  view_width);
  EXPECT_FLOAT_EQ(cells[0].Min.x, 50 + 6);
  EXPECT_FLOAT_EQ(cells[0].Max.x, 50 + first - 6);
  // ÉDITEUR (from x 20) shows only right of the names; ACTIVÉ is whole.
  EXPECT_FLOAT_EQ(cells[1].Min.x, 50 + first + 6);
  EXPECT_FLOAT_EQ(cells[1].Max.x, -100 + first + 200 - 6);
  EXPECT_FLOAT_EQ(cells[2].Min.x, -100 + first + 200 + 6);
  EXPECT_TRUE(cell_shows(cells[2], 40));
  // Scrolled further, ÉDITEUR lies wholly under the names: nothing of it shows.
  const auto far = column_cells(columns, Rect(ImVec2(-250, 0), ImVec2(-250 + table_width(columns, view_width), 30)), 50,
                                view_width);
  EXPECT_FALSE(cell_shows(far[1], 1));
  EXPECT_GE(far[1].Min.x, far[0].Max.x);
  // Not scrolled: every cell where the layout puts it.
  const auto flat = column_cells(columns, Rect(ImVec2(50, 0), ImVec2(50 + table_width(columns, view_width), 30)), 50,
                                 view_width);
  EXPECT_FLOAT_EQ(flat[1].Min.x, 50 + first + 6);
}

TEST(TableSort, ClicksOnColumns) {
  const ColumnSpec columns[] = {{"NOM", 0}, {"PID", 80, true}, {"CPU", 80, true}};
  const struct {
    SortState before;
    std::size_t click;
    SortState after;
  } cases[] = {
      {{0, false}, 0, {0, true}},   // the sort column flips
      {{0, true}, 0, {0, false}},   // and flips back: two clicks return to the first direction
      {{0, false}, 2, {2, true}},   // another numeric column starts descending
      {{2, true}, 0, {0, false}},   // another text column starts ascending
      {{1, false}, 2, {2, true}},
      {{1, true}, 7, {1, true}},    // outside the list: unchanged
  };
  for (const auto& c : cases) {
    SortState sort = c.before;
    sort_by_click(columns, c.click, sort);
    EXPECT_EQ(sort, c.after) << c.before.column << "/" << c.before.descending << " click " << c.click;
  }
}

TEST(TableHeader, ClickSortsAndMarksTheSortColumn) {
  testing::ImGuiHarness h;
  const ColumnSpec columns[] = {{"NOM", 0}, {"PID", 80, true}, {"CPU", 90, true}};
  SortState sort{0, false};
  std::optional<Rect> cpu_cell;
  auto draw = [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    table_header(columns, sort);
    cpu_cell = column_cells(columns, Rect(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + kHeaderHeight)))[2];
  };
  h.frame(draw);
  const auto* name = h.find_text("NOM ▲");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->color, theme::kText.u32());
  ASSERT_NE(h.find_text("PID"), nullptr);
  EXPECT_EQ(h.find_text("PID")->color, theme::kMutedText.u32());
  EXPECT_NEAR(h.find_text("PID")->size, theme::kSmallTextSize, 0.01);
  // The separator runs along the bottom edge across the whole width.
  const auto line = h.solid_bounds(theme::kSeparator.u32());
  ASSERT_TRUE(line);
  EXPECT_FLOAT_EQ(line->height(), 1);
  EXPECT_FLOAT_EQ(line->max.y, 8 + kHeaderHeight);
  EXPECT_FLOAT_EQ(line->width(), 1360 - 16);

  h.click(cpu_cell->GetCenter(), draw);
  EXPECT_EQ(sort, (SortState{2, true}));
  h.frame(draw);
  const auto* cpu = h.find_text("CPU ▼");
  ASSERT_NE(cpu, nullptr);
  EXPECT_NEAR(cpu->max.x, cpu_cell->Max.x, 1.0);  // numeric: right-aligned
  h.click(cpu_cell->GetCenter(), draw);
  EXPECT_EQ(sort, (SortState{2, false}));
}

// A table wider than its area: the rows and the header scroll sideways together, the names stay
// at the left edge, the vertical scroll bar stays in view, and a title takes its click where it
// is shown.
TEST(ScrollTable, HeaderAndRowsScrollSidewaysTogetherAndNamesStay) {
  testing::ImGuiHarness h(ImVec2(360, 300));
  const ColumnSpec columns[] = {{"NOM", 240}, {"ÉDITEUR", 200}, {"SOURCE", 170}, {"ACTIVÉ", 80}};
  SortState sort{0, false};
  std::vector<TableRow> rows;
  ImGuiWindow* area = nullptr;
  auto draw = [&] {
    ScrollTable table("lignes", columns, sort);
    rows.clear();
    if (!table.open()) return;
    area = ImGui::GetCurrentWindow();
    for (std::uint64_t key = 1; key <= 20; ++key) {
      rows.push_back(table_row(columns, key, 30, false, false));
      cell_text_13(rows.back().cells[0], false, "nom-" + std::to_string(key), theme::kText.u32());
      cell_text_13(rows.back().cells[3], false, "oui-" + std::to_string(key), theme::kAccent.u32());
    }
  };
  h.move_mouse(ImVec2(-100, -100));
  h.frames(3, draw);
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->ScrollMax.x, 0);
  EXPECT_TRUE(area->ScrollbarY);
  EXPECT_LE(area->Rect().Max.x, 360);
  EXPECT_EQ(h.find_text("oui-1"), nullptr);  // past the right edge

  ImGui::SetScrollX(area, area->ScrollMax.x);
  h.frames(2, draw);
  const auto* name = h.find_text("nom-1");
  const auto* on = h.find_text("oui-1");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(on, nullptr);  // its name beside it
  EXPECT_NEAR(name->min.x, 8 + 6, 1.5);
  EXPECT_LT(name->max.x, on->min.x);
  // The title of the last column sits over its cells: a click above them sorts by it.
  h.click(ImVec2(rows[0].cells[3].Min.x + 4, area->Pos.y - kHeaderHeight / 2), draw);
  EXPECT_EQ(sort, (SortState{3, false}));
}

// A column partly in view showed ".." for its title and its cells ("—" too): the "…" cut at
// the edge of the view. Whatever the sideways scroll, a text shows what fits of it with "…",
// or nothing, never a glyph cut at an edge.
TEST(ScrollTable, ColumnsPartlyInViewShowWhatFitsNeverACutGlyph) {
  testing::ImGuiHarness h(ImVec2(360, 300));
  const ColumnSpec columns[] = {{"NOM", 240}, {"ÉDITEUR", 200}, {"SOURCE", 170}, {"PID", 80, true}};
  SortState sort{0, false};
  ImGuiWindow* area = nullptr;
  auto draw = [&] {
    ScrollTable table("lignes", columns, sort);
    if (!table.open()) return;
    area = ImGui::GetCurrentWindow();
    for (std::uint64_t key = 1; key <= 5; ++key) {
      const TableRow row = table_row(columns, key, 30, false, false);
      cell_text_13(row.cells[0], false, "nom-" + std::to_string(key), theme::kText.u32());
      cell_text_13(row.cells[1], false, "—", theme::kText.u32());
      cell_text_13(row.cells[2], false, "une-source-assez-longue", theme::kText.u32());
      cell_text_13(row.cells[3], true, std::to_string(1000 + key), theme::kText.u32());
    }
  };
  h.move_mouse(ImVec2(-100, -100));
  h.frames(3, draw);
  ASSERT_NE(area, nullptr);
  const float most = area->ScrollMax.x;
  ASSERT_GT(most, 0);
  bool partly = false;  // a text shown cut with "…"
  for (float scroll = 0; scroll <= most + 1; scroll += 7) {
    ImGui::SetScrollX(area, std::min(scroll, most));
    h.frames(2, draw);
    for (const auto& t : h.texts()) {
      EXPECT_FALSE(t.cut) << "\"" << t.text << "\" at scroll " << scroll;
      partly |= t.text.ends_with("…");
    }
  }
  EXPECT_TRUE(partly);
}

TEST(TableRow, FillsByStateAndIdentityByKey) {
  testing::ImGuiHarness h;
  const ColumnSpec columns[] = {{"NOM", 0}, {"PID", 80, true}};
  std::array<std::uint64_t, 3> keys{101, 202, 303};
  std::array<TableRow, 3> rows;
  bool selected_first = true;
  auto draw = [&] {
    for (std::size_t i = 0; i < keys.size(); ++i)
      rows[i] = table_row(columns, keys[i], 26, selected_first && i == 0, i % 2 == 1);
  };
  h.move_mouse(ImVec2(-100, -100));
  h.frame(draw);
  EXPECT_FLOAT_EQ(rows[1].response.rect.Min.y, rows[0].response.rect.Max.y);  // no gap
  EXPECT_FLOAT_EQ(rows[0].response.rect.GetHeight(), 26);
  ASSERT_TRUE(h.solid_bounds(kSelected));
  EXPECT_NEAR(h.solid_bounds(kSelected)->min.y, rows[0].response.rect.Min.y, 1.0);  // rounded corners are anti-aliased
  ASSERT_TRUE(h.solid_bounds(kOdd));
  EXPECT_FLOAT_EQ(h.solid_bounds(kOdd)->min.y, rows[1].response.rect.Min.y);
  EXPECT_FALSE(h.solid_bounds(kHovered));

  // Pointer over the selected row: still the selected fill.
  h.move_mouse(rows[0].response.rect.GetCenter());
  h.frames(2, draw);
  EXPECT_TRUE(rows[0].response.hovered);
  EXPECT_FALSE(h.solid_bounds(kHovered));
  // Pointer over the odd row: the hovered fill replaces the stripe.
  h.move_mouse(rows[1].response.rect.GetCenter());
  h.frames(2, draw);
  ASSERT_TRUE(h.solid_bounds(kHovered));
  EXPECT_NEAR(h.solid_bounds(kHovered)->min.y, rows[1].response.rect.Min.y, 1.0);
  EXPECT_FALSE(h.solid_bounds(kOdd));

  // The identity follows the key, not the position.
  const ImGuiID id_202 = rows[1].response.id;
  EXPECT_NE(id_202, rows[0].response.id);
  std::swap(keys[0], keys[1]);
  h.frame(draw);
  EXPECT_EQ(rows[0].response.id, id_202);

  selected_first = false;
  const ImVec2 third = rows[2].response.rect.GetCenter();
  bool clicked_third = false;
  h.click(third, [&] {
    draw();
    clicked_third |= rows[2].response.clicked;
    EXPECT_FALSE(rows[0].response.clicked || rows[1].response.clicked);
  });
  EXPECT_TRUE(clicked_third);
  EXPECT_EQ(rows[2].cells.size(), 2u);
}

}  // namespace
}  // namespace mardelion::ui
