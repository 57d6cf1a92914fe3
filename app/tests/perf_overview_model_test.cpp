// The "Tout en direct" view as values: top consumers, the busiest adapter, the tiles, the
// tiles' size, the heat map of the logical processors and the disk lines.

#include <gtest/gtest.h>

#include <limits>

#include "pages/perf/overview_model.hpp"

namespace mardelion {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ProcessInfo proc(uint32_t pid, std::string name, float cpu, uint32_t connections = 0, uint64_t memory = 0) {
  ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.cpu = cpu;
  p.connections = connections;
  p.private_working_set = memory;
  return p;
}

TEST(TopConsumers, ThreeLargestInSnapshotOrderAmongTies) {
  Snapshot s;
  s.processes = {
      proc(0, "Processus inactif", 95),  // PID 0 never listed
      proc(10, "a", 5),
      proc(11, "b", 20),
      proc(12, "c", 5),                  // ties with "a" and "d" for third place: "a" came first
      proc(13, "d", 5),
      proc(14, "e", 30),
      proc(15, "nan", std::numeric_limits<float>::quiet_NaN()),
      proc(16, "zero", 0),
  };
  EXPECT_EQ(top_consumers_line(s, cpu_of_process, percent_text), "e 30,0 % · b 20,0 % · a 5,0 %");
  // Nobody above 0: empty.
  EXPECT_EQ(top_consumers_line(s, gpu_of_process, percent_text), "");
  EXPECT_EQ(processes_with_metric(s.processes, gpu_of_process).size(), 0u);
  // The NaN process and PID 0 are no candidates.
  EXPECT_EQ(processes_with_metric(s.processes, cpu_of_process).size(), 5u);
}

TEST(TopConsumers, ValueTexts) {
  Snapshot s;
  s.processes = {proc(20, "navigateur", 0, 42, 300ull << 20), proc(21, "serveur", 0, 7, 2ull << 30)};
  EXPECT_EQ(top_consumers_line(s, connections_of_process, connections_text),
            "navigateur 42 conn. · serveur 7 conn.");
  EXPECT_EQ(top_consumers_line(s, memory_of_process, bytes_text), "serveur 2,0 Go · navigateur 300 Mo");
  EXPECT_EQ(bytes_text(kNaN), "0 Ko");
  EXPECT_EQ(bytes_text(-5), "0 Ko");
  EXPECT_EQ(bytes_text(1e300), "17179869184,0 Go");  // the largest count
}

TEST(OverviewTiles, TextsFromTheSnapshot) {
  Snapshot s;
  s.cpu = {.name = "Processeur de test", .total = 37.6f, .mhz = 2890};
  s.memory = {.total = 16ull << 30, .available = 4ull << 30};
  s.nets = {{.name = "eth0", .receive = 250000, .send = 125000}, {.name = "wlan0", .receive = 125000}};
  s.gpus = {{.name = "première", .usage = 40, .temperature = 50.0f}, {.name = "seconde", .usage = 40}};
  HistoryModel h;
  h.per_second.push_back({.network = 500000});
  const auto tiles = overview_tiles(s, h, 0);
  EXPECT_EQ(tiles[0].name, "Processeur");
  EXPECT_EQ(tiles[0].value, "38 %");
  EXPECT_EQ(tiles[0].note, "2,89 GHz");
  EXPECT_EQ(tiles[0].caption, "Processeur de test");
  EXPECT_EQ(tiles[1].caption, "16,0 Go installés");
  EXPECT_EQ(tiles[1].value, "75 %");
  EXPECT_EQ(tiles[1].note, "12,0 Go utilisés");
  EXPECT_EQ(tiles[2].caption, "eth0 · wlan0");
  EXPECT_EQ(tiles[2].value, "3,0 Mb/s");
  EXPECT_EQ(tiles[2].note, "envoi 1,0 Mb/s");
  EXPECT_EQ(tiles[2].graph.max, 500000);
  EXPECT_EQ(tiles[0].graph.max, 100);
  // Equal usage: the later adapter, without temperature.
  EXPECT_EQ(tiles[3].caption, "seconde");
  EXPECT_EQ(tiles[3].value, "40 %");
  EXPECT_EQ(tiles[3].note, "");
}

TEST(OverviewTiles, EmptyFormsWithoutInterfaceAdapterOrMemory) {
  HistoryModel history;
  history.per_minute.resize(5);
  const auto tiles = overview_tiles(Snapshot{}, history, 2);
  EXPECT_EQ(tiles[1].value, "0 %");
  EXPECT_EQ(tiles[2].caption, "");
  EXPECT_EQ(tiles[2].value, "0,0 Mb/s");
  EXPECT_EQ(tiles[2].note, "envoi 0,0 Mb/s");
  EXPECT_EQ(tiles[2].graph.max, 125000);
  EXPECT_EQ(tiles[3].caption, "Aucune carte détectée");
  EXPECT_EQ(tiles[3].value, "—");
  EXPECT_EQ(tiles[3].note, "");
  EXPECT_EQ(tiles[3].top_line, "");
  EXPECT_EQ(tiles[3].graph.points, 1440u);
  EXPECT_TRUE(tiles[3].graph.values.empty());  // no adapter: no curve, not a line at 0
  EXPECT_EQ(tiles[0].graph.values.size(), 5u);
  EXPECT_EQ(busiest_gpu({}), nullptr);
}

TEST(OverviewSize, GraphHeightAndColumns) {
  const std::pair<float, float> heights[] = {{600, 135}, {500, 90}, {0, 90}, {770, 220}, {2000, 220},
                                             {std::numeric_limits<float>::quiet_NaN(), 90}};
  for (auto [visible, h] : heights) EXPECT_EQ(overview_graph_height(visible), h) << visible;
  EXPECT_EQ(overview_columns(820), 1u);
  EXPECT_EQ(overview_columns(821), 2u);
}

TEST(HeatMap, LayoutByProcessorCount) {
  struct Case {
    std::size_t n;
    float width;
    std::size_t columns, rows;
    float cell_width;
  };
  const Case cases[] = {
      {1, 1000, 1, 1, 1000},
      {8, 1000, 8, 1, (1000 - 28) / 8.0f},
      {16, 1000, 16, 1, (1000 - 60) / 16.0f},
      {17, 1000, 9, 2, (1000 - 32) / 9.0f},  // rows of 9 and 8
      {64, 1000, 32, 2, (1000 - 124) / 32.0f},
      {96, 1000, 32, 3, (1000 - 124) / 32.0f},
      {256, 1000, 32, 8, (1000 - 124) / 32.0f},
      {256, 100, 6, 43, (100 - 20) / 6.0f},  // narrow: cells of at least 12, on more rows
      {64, 250, 15, 5, (250 - 56) / 15.0f},
      {4, 2, 1, 4, 2},                        // narrower than one cell: one a row
      {0, 1000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const HeatMapLayout l = heat_map_layout(c.n, c.width);
    EXPECT_EQ(l.columns, c.columns) << c.n;
    EXPECT_EQ(l.rows, c.rows) << c.n;
    EXPECT_FLOAT_EQ(l.cell_width, c.cell_width) << c.n << " " << c.width;
  }
  const HeatMapLayout l = heat_map_layout(17, 1000);
  EXPECT_FLOAT_EQ(heat_cell_left(l, 0), 0);
  EXPECT_FLOAT_EQ(heat_cell_left(l, 8) + l.cell_width, 1000);  // the last cell ends at the edge
  // Labels only in cells at least 20 wide: 32 columns in 700 points are narrower.
  EXPECT_TRUE(heat_shows_label(heat_map_layout(256, 1000).cell_width));
  EXPECT_FALSE(heat_shows_label(heat_map_layout(256, 700).cell_width));
}

TEST(HeatMap, CellColours) {
  struct Case {
    float usage;
    theme::Rgb cell, label;
  };
  const theme::Rgb dark{6, 34, 44};
  const Case cases[] = {
      {0, {34, 39, 48}, theme::kText},
      {40, {53, 111, 133}, theme::kText},  // 40 is not above 40: light label
      {45, {55, 120, 144}, dark},
      {90, {76, 201, 240}, dark},
      {95, {76, 201, 240}, dark},
      {-5, {34, 39, 48}, theme::kText},
      {std::numeric_limits<float>::quiet_NaN(), {34, 39, 48}, theme::kText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heat_colour(c.usage), c.cell) << c.usage;
    EXPECT_EQ(heat_label_colour(c.usage), c.label) << c.usage;
  }
  EXPECT_EQ(heat_tooltip(17, 45), "Thread 17 : 45,0 %");
  EXPECT_EQ(heat_map_title(8), "8 threads · plus la case est claire, plus le thread travaille");
}

TEST(DiskLine, GeometryAndText) {
  // 500 wide from x 100: the name takes 120 (more than 18 %), the bar 35 %.
  DiskRowLayout at = disk_row_layout(100, 500, 0.2f);
  EXPECT_FLOAT_EQ(at.split, 220);
  EXPECT_FLOAT_EQ(at.bar_end, 395);
  EXPECT_FLOAT_EQ(at.fill_end, at.split);  // 0.35 points of colour: not drawn
  EXPECT_FLOAT_EQ(at.figure_end, 465);
  at = disk_row_layout(0, 1000, 50);
  EXPECT_FLOAT_EQ(at.split, 180);
  EXPECT_FLOAT_EQ(at.fill_end, 180 + 175);
  EXPECT_FLOAT_EQ(disk_row_layout(0, 1000, 250).fill_end, 180 + 350);  // held at the bar's end
  // Narrower than 420: stacked, the bar across the row less the figure's 70.
  at = disk_row_layout(10, 300, 50);
  EXPECT_TRUE(at.stacked);
  EXPECT_FLOAT_EQ(at.split, 10);
  EXPECT_FLOAT_EQ(at.bar_end, 240);
  EXPECT_FLOAT_EQ(at.fill_end, 10 + 115);
  EXPECT_FLOAT_EQ(at.figure_end, 310);
  EXPECT_FALSE(disk_row_layout(0, 420, 50).stacked);
  EXPECT_FLOAT_EQ(disk_row_layout(0, -20, 50).bar_end, 0);  // no negative bar
  const DiskInfo d{.name = "Disque 0", .read = 2 * (1 << 20), .write = 0, .total = 100ull << 30, .free = 40ull << 30};
  EXPECT_EQ(disk_row_details(d), "   lecture 2,0 Mo/s · écriture 0,0 Mo/s · 40,0 Go libres sur 100,0 Go");
}

}  // namespace
}  // namespace mardelion
