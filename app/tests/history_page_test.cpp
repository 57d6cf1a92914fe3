// The Historique page drawn headless over a made-up history: a bar selected by a click and its
// details, the window chips, the application table's order, and the clearing of the history.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pages/history/history_page.hpp"
#include "support/imgui_harness.hpp"
#include "theme/palette.hpp"

namespace mardelion {
namespace {

HistoryModel made_up_history() {
  HistoryModel h;
  for (int i = 0; i < 600; ++i) {
    HistorySample s;
    s.cpu = static_cast<float>(i % 50);
    s.memory = 40;
    s.network = 125000;
    s.top = {{fmt::format("prog{}", i), 12.5f}};
    h.per_second.push_back(std::move(s));
  }
  h.apps = {{"zèbre", {100, 0, 0}}, {"Alpha", {5, 0, 0}}, {"milieu", {50, 0, 0}}};
  return h;
}

class HistoryPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = std::make_shared<Snapshot>();
    s->sequence = 3;
    app.snapshot = s;
    app.shared = std::make_shared<SharedState>();
    app.shared->live.data.history = made_up_history();
    app.history = made_up_history();
    draw();
    // 120 bars in the accent colour (none above 60 %) span the chart, 1 inside each end.
    const auto bars = h.solid_bounds(theme::kAccent.u32(153));
    ASSERT_TRUE(bars);
    chart_right = bars->max.x + 1;
    slot = (bars->max.x - bars->min.x + 2) / 120;
    chart_bottom = bars->max.y;
  }
  void draw() {
    h.frame([&] { history_page(page, app); });
  }
  void click(ImVec2 at) { h.click(at, [&] { history_page(page, app); }); }
  // The middle of bar i, counted from the newest.
  ImVec2 bar(float i) const { return ImVec2(chart_right - (i + 0.5f) * slot, chart_bottom - 10); }
  bool shows(std::string_view text) const { return h.find_text(text) != nullptr; }
  std::vector<std::string> table_names() const {
    std::vector<std::string> names;
    for (const auto& t : h.texts())
      // A row's cells form one run of text: the name first.
      for (const char* name : {"zèbre", "Alpha", "milieu"})
        if (t.text.starts_with(std::string(name) + " ")) names.push_back(name);
    return names;
  }

  testing::ImGuiHarness h;
  AppState app;
  HistoryPageState page;
  float chart_right = 0, chart_bottom = 0, slot = 0;
};

TEST_F(HistoryPage, ClickedBarShowsItsDetails) {
  EXPECT_TRUE(shows("Enregistré depuis le lancement de Mardelion. Cliquez sur un pic."));
  // Bucket 3 holds samples 580 to 584, the busiest being 584 (34 %).
  click(bar(3));
  ASSERT_EQ(page.selected, 3u);
  EXPECT_TRUE(shows("Il y a 15 s · processeur 34 % · mémoire 40 % · réseau 1,0 Mb/s"));
  EXPECT_TRUE(shows("prog584 12,5 %"));
  const auto light = h.solid_bounds(theme::kText.u32());  // the selected bar
  ASSERT_TRUE(light);
  EXPECT_NEAR(light->max.x, chart_right - 3 * slot - 1, 1.01);

  // A click left of the oldest bar clears the selection.
  app.history.per_second.resize(10);
  click(bar(5));
  EXPECT_FALSE(page.selected);
  EXPECT_FALSE(shows("Il y a"));
}

TEST_F(HistoryPage, ChipsClearTheSelection) {
  click(bar(0));
  ASSERT_EQ(page.selected, 0u);
  EXPECT_TRUE(shows("Il y a 0 s"));
  // The two chips' labels form one run of text.
  const auto* chips = h.find_text("10 dernières minutes");
  ASSERT_NE(chips, nullptr);
  const float y = (chips->min.y + chips->max.y) / 2;
  click(ImVec2(chips->min.x + 10, y));
  EXPECT_FALSE(page.selected);  // even though that window was already shown
  EXPECT_EQ(page.window, 0);

  click(ImVec2(chips->max.x - 10, y));
  EXPECT_EQ(page.window, 1);
  h.move_mouse(ImVec2(-100, -100));
  draw();
  EXPECT_TRUE(shows("Le premier point arrive après une minute."));
}

TEST_F(HistoryPage, TableSortedByProcessorTimeThenByAClickedTitle) {
  EXPECT_EQ(table_names(), (std::vector<std::string>{"zèbre", "milieu", "Alpha"}));
  const auto* title = h.find_text("APPLICATION");
  ASSERT_NE(title, nullptr);
  click(ImVec2(title->min.x + 2, (title->min.y + title->max.y) / 2));
  draw();
  EXPECT_EQ(page.sort, (ui::SortState{0, false}));
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Alpha", "milieu", "zèbre"}));
}

// A program whose every process had its I/O closed to this user reads "—", not "0 Ko".
TEST_F(HistoryPage, UnknownTransfersReadAsADash) {
  app.history.apps["fermé"] = AppTotals{200, std::nullopt, 1 << 20};
  draw();
  const auto* closed = h.find_text("fermé ");
  const auto* known = h.find_text("zèbre ");
  ASSERT_TRUE(closed && known);
  EXPECT_NE(closed->text.find(" — "), std::string::npos) << closed->text;
  EXPECT_NE(known->text.find(" 0 Ko "), std::string::npos) << known->text;
}

// The rows stand one pitch apart (24 and the item spacing), the pitch the list clipper counts:
// the visible part of the table is filled with rows at any scroll position.
TEST_F(HistoryPage, RowsFillTheTableAtEveryScrollPosition) {
  app.history.apps.clear();
  for (int i = 0; i < 80; ++i) app.history.apps[fmt::format("app{:02}", i)] = AppTotals{1000.0 - i, 0, 0};
  const float pitch = kHistoryRowHeight + ImGui::GetStyle().ItemSpacing.y;
  const auto rows = [&] {
    std::vector<std::pair<int, float>> drawn;  // index in the table, middle of the line
    for (const auto& t : h.texts())
      if (t.text.starts_with("app") && t.text.size() > 5 && t.text[5] == ' ')
        drawn.emplace_back(std::stoi(t.text.substr(3, 2)), (t.min.y + t.max.y) / 2);
    std::sort(drawn.begin(), drawn.end());
    return drawn;
  };
  const float bottom = 860 - ImGui::GetStyle().WindowPadding.y;  // the harness area's last line

  h.move_mouse(ImVec2(600, 700));
  draw();
  draw();
  auto top = rows();
  ASSERT_GT(top.size(), 10u);
  EXPECT_EQ(top.front().first, 0);
  for (std::size_t i = 1; i < top.size(); ++i) EXPECT_FLOAT_EQ(top[i].second - top[i - 1].second, pitch) << i;
  EXPECT_GT(top.back().second, bottom - pitch) << "blank lines under the last row";

  for (int i = 0; i < 3; ++i) {
    ImGui::GetIO().MouseWheel = -40;
    draw();
  }
  draw();
  const auto end = rows();
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(end.back().first, 79);
  EXPECT_GT(end.back().second, bottom - pitch);
  EXPECT_GT(end.front().second, top.front().second - pitch) << "rows drawn above the table's top";
}

TEST_F(HistoryPage, ClearingEmptiesTheSharedHistoryAndTheCopy) {
  click(bar(2));
  ASSERT_TRUE(page.selected);
  const auto* button = h.find_text("Effacer l'historique");
  ASSERT_NE(button, nullptr);
  click(ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2));
  h.move_mouse(ImVec2(-100, -100));
  draw();
  EXPECT_TRUE(shows("En attente…"));
  EXPECT_FALSE(page.selected);
  EXPECT_TRUE(table_names().empty());
  EXPECT_TRUE(app.history.per_second.empty());
  EXPECT_TRUE(app.history.apps.empty());
  const HistoryModel shared = read_history(*app.shared);
  EXPECT_TRUE(shared.per_second.empty());
  EXPECT_TRUE(shared.apps.empty());
}

}  // namespace
}  // namespace mardelion
