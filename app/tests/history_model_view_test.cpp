// The Historique page as values: buckets, the chart's geometry and colours, the selected
// bucket's texts, the application table's order and cells.

#include <gtest/gtest.h>

#include <limits>

#include "pages/history/history_model_view.hpp"
#include "text/unicode_lower.hpp"

namespace mardelion {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::deque<HistorySample> series_of(std::initializer_list<float> cpus) {
  std::deque<HistorySample> s;
  float memory = 0;
  for (float cpu : cpus) s.push_back({.cpu = cpu, .memory = memory++});  // memory tells samples apart
  return s;
}

std::vector<float> memories(const std::vector<const HistorySample*>& buckets) {
  std::vector<float> out;
  for (const auto* b : buckets) out.push_back(b->memory);
  return out;
}

TEST(DownsampleMax, BusiestSampleOfEachChunkNewestFirst) {
  struct Case {
    std::deque<HistorySample> series;
    std::size_t chunk, max;
    std::vector<float> picked;  // memory of each bucket's sample, newest bucket first
  };
  const Case cases[] = {
      // 7 samples in chunks of 5: the newest five, then the two oldest.
      {series_of({9, 3, 1, 8, 2, 7, 4}), 5, 120, {3, 0}},
      // Equal figures: the newest sample of the chunk.
      {series_of({5, 5, 5, 5, 5, 5}), 5, 120, {5, 0}},
      {series_of({1, 6, 6, 2, 3}), 5, 120, {2}},
      // A NaN figure loses to any number, even as the newest.
      {series_of({1, 2, kNaN}), 5, 120, {1}},
      // Only the newest chunks are kept.
      {series_of({1, 2, 3, 4, 5, 6}), 2, 2, {5, 3}},
      {{}, 5, 120, {}},
      {series_of({1, 2}), 0, 120, {1, 0}},  // a chunk of 0 counts as 1
  };
  for (const auto& c : cases) EXPECT_EQ(memories(downsample_max(c.series, c.chunk, c.max)), c.picked);
}

TEST(DownsampleMax, FullRingsFillTheChart) {
  std::deque<HistorySample> seconds(600), minutes(1440);
  EXPECT_EQ(downsample_max(seconds, 5, 120).size(), 120u);
  EXPECT_EQ(downsample_max(seconds, 5, 120).front(), &seconds.back());
  EXPECT_EQ(downsample_max(minutes, 10, 144).size(), 144u);
  seconds.resize(601);
  EXPECT_EQ(downsample_max(seconds, 5, 120).size(), 120u);
}

TEST(HistoryChart, SlotsUnderThePointer) {
  // 600 wide, 120 buckets at most: slots of 5 from the right edge at 700.
  const float w = history_slot_width(600, 120);
  EXPECT_FLOAT_EQ(w, 5);
  EXPECT_EQ(history_hovered_slot(700, w, 699, 10), 0u);
  EXPECT_EQ(history_hovered_slot(700, w, 695, 10), 1u);
  EXPECT_EQ(history_hovered_slot(700, w, 651, 10), 9u);
  EXPECT_FALSE(history_hovered_slot(700, w, 650, 10));  // left of the oldest bar
  EXPECT_FALSE(history_hovered_slot(700, w, 701, 10));  // right of the chart
  EXPECT_FALSE(history_hovered_slot(700, 0, 690, 10));  // no width
  EXPECT_EQ(history_slot_width(0, 120), 0);
  EXPECT_EQ(history_slot_width(-50, 120), 0);
  EXPECT_EQ(history_slot_width(600, 0), 0);
}

TEST(HistoryChart, BarsStandOnTheBottom) {
  BarGeometry bar = history_bar(700, 230, 130, 5, 3, 50);
  EXPECT_FLOAT_EQ(bar.left, 681);
  EXPECT_FLOAT_EQ(bar.right, 684);
  EXPECT_FLOAT_EQ(bar.top, 165);
  EXPECT_TRUE(bar.visible);
  EXPECT_FLOAT_EQ(history_bar(700, 230, 130, 5, 0, 0).top, 228);      // 0 %: 2 high
  EXPECT_FLOAT_EQ(history_bar(700, 230, 130, 5, 0, kNaN).top, 228);
  EXPECT_FLOAT_EQ(history_bar(700, 230, 130, 5, 0, 250).top, 100);    // never above the chart
  EXPECT_FALSE(history_bar(700, 230, 130, 2, 0, 50).visible);         // no room between the gaps
}

TEST(HistoryChart, BarColours) {
  EXPECT_EQ(history_bar_colour(false, 60), (BarColour{theme::kAccent, 153}));
  EXPECT_EQ(history_bar_colour(false, 60.5f), (BarColour{theme::kError, 255}));
  EXPECT_EQ(history_bar_colour(true, 90), (BarColour{theme::kText, 255}));
  EXPECT_EQ(history_bar_colour(false, kNaN), (BarColour{theme::kAccent, 153}));
}

TEST(BucketDetails, AgeFiguresAndBusiestPrograms) {
  HistorySample s{.top = {{"compilateur", 52.25f}, {"navigateur", 3}}, .cpu = 61.4f, .memory = 47.5f,
                  .network = 250000};
  EXPECT_EQ(bucket_headline(3 * history_window(0).age_step_secs, s),
            "Il y a 15 s · processeur 61 % · mémoire 48 % · réseau 2,0 Mb/s");
  EXPECT_EQ(bucket_headline(3 * history_window(1).age_step_secs, s).substr(0, 17), "Il y a 30 min 00 ");
  EXPECT_EQ(bucket_headline(0, HistorySample{}), "Il y a 0 s · processeur 0 % · mémoire 0 % · réseau 0,0 Mb/s");
  EXPECT_EQ(bucket_top_texts(s), (std::vector<std::string>{"compilateur 52,2 %", "navigateur 3,0 %"}));
}

TEST(HistoryWindow, TheTwoWindows) {
  HistoryModel h;
  h.per_second.resize(3);
  h.per_minute.resize(1);
  EXPECT_EQ(history_series(h, 0).size(), 3u);
  EXPECT_EQ(history_series(h, 1).size(), 1u);
  EXPECT_EQ(history_window(0).empty_text, "En attente…");
  EXPECT_EQ(history_window(1).empty_text, "Le premier point arrive après une minute.");
  EXPECT_EQ(history_window(1).max_buckets, 144u);
}

class HistoryRows : public ::testing::Test {
 protected:
  std::unordered_map<std::string, AppTotals> apps = {
      {"Zeta", {10, 500, 1 << 20}},
      {"alpha", {30, 100, 3 << 20}},
      {"ALPHA", {20, 300, 2 << 20}},
      {"Émile", {40, 200, 4 << 20}},
      {"beta", {std::numeric_limits<double>::quiet_NaN(), -5, 0}},
      {"gamma", {0, std::nullopt, 512}},  // every process of it had its I/O closed
  };
  std::vector<std::string> names(const ui::SortState& sort) {
    std::vector<std::string> out;
    for (const auto& row : sorted_history_rows(apps, sort)) out.push_back(*row.name);
    return out;
  }
};

TEST_F(HistoryRows, OrderByEachColumn) {
  // Processor time, largest first (the start order); a NaN total sits above every number.
  EXPECT_EQ(names({1, true}), (std::vector<std::string>{"beta", "Émile", "alpha", "ALPHA", "Zeta", "gamma"}));
  // An unknown total comes after every known one in both directions, as in a spreadsheet.
  EXPECT_EQ(names({2, false}), (std::vector<std::string>{"beta", "alpha", "Émile", "ALPHA", "Zeta", "gamma"}));
  EXPECT_EQ(names({2, true}), (std::vector<std::string>{"Zeta", "ALPHA", "Émile", "alpha", "beta", "gamma"}));
  EXPECT_EQ(names({3, true}), (std::vector<std::string>{"Émile", "alpha", "ALPHA", "Zeta", "gamma", "beta"}));
  // Names in lower case, byte order: the two spellings of alpha side by side, É after z.
  const auto by_name = names({0, false});
  EXPECT_EQ(std::vector<std::string>(by_name.begin() + 2, by_name.end()),
            (std::vector<std::string>{"beta", "gamma", "Zeta", "Émile"}));
  EXPECT_EQ(unicode_lower(by_name[0]), "alpha");
  EXPECT_EQ(unicode_lower(by_name[1]), "alpha");
}

TEST_F(HistoryRows, CellsInWholeUnits) {
  const AppTotals totals{3725.9, 1536.7, 5ull << 30};
  const std::string name = "serveur";
  const HistoryRow row{&name, &totals, {}};
  EXPECT_EQ(history_row_cells(row), (std::array<std::string, 4>{"serveur", "1 h 02", "2 Ko", "5,0 Go"}));
  const AppTotals odd{-4, std::numeric_limits<double>::quiet_NaN(), 0};
  const HistoryRow odd_row{&name, &odd, {}};
  EXPECT_EQ(history_row_cells(odd_row), (std::array<std::string, 4>{"serveur", "0 s", "0 Ko", "0 Ko"}));
  const AppTotals closed{1, std::nullopt, 0};
  const HistoryRow closed_row{&name, &closed, {}};
  EXPECT_EQ(history_row_cells(closed_row)[2], "—");
}

}  // namespace
}  // namespace mardelion
