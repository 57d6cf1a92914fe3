// The Perf. page's figures: which history points a span plots, which value the pointer picks,
// the figure rows of each view and the per-processor cards per row.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pages/perf/perf_figures.hpp"
#include "pages/perf/perf_series.hpp"

namespace mardelion {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

HistoryModel history_with(std::size_t per_second, std::size_t per_minute) {
  HistoryModel h;
  for (std::size_t i = 0; i < per_second; ++i) h.per_second.push_back({.cpu = static_cast<float>(i)});
  for (std::size_t i = 0; i < per_minute; ++i) h.per_minute.push_back({.cpu = 1000.0f + static_cast<float>(i)});
  return h;
}

TEST(WindowSeries, NewestValuesOfTheSpansRing) {
  struct Case {
    std::size_t per_second, per_minute, window;
    std::size_t points, count;
    float first, last;  // oldest and newest value plotted
  };
  const Case cases[] = {
      {100, 0, 0, 60, 60, 40, 99},            // the last minute of a longer ring
      {30, 0, 0, 60, 30, 0, 29},              // fewer than N: all of them
      {600, 10, 1, 600, 600, 0, 599},         // 10 min: the whole per-second ring
      {600, 1440, 2, 1440, 1440, 1000, 2439}, // 24 h: the whole per-minute ring
      {600, 3, 7, 1440, 3, 1000, 1002},       // any other value is the 24-hour span
  };
  for (const auto& c : cases) {
    const HistoryModel h = history_with(c.per_second, c.per_minute);
    const GraphData g = window_series(h, c.window, cpu_of_sample);
    EXPECT_EQ(g.points, c.points) << c.window;
    ASSERT_EQ(g.values.size(), c.count) << c.window;
    EXPECT_EQ(g.values.front(), c.first) << c.window;
    EXPECT_EQ(g.values.back(), c.last) << c.window;
  }
  // "24 h" during the first minute: nothing to plot.
  EXPECT_TRUE(window_series(history_with(50, 0), 2, cpu_of_sample).values.empty());
}

TEST(WindowSeries, AccessorsReadTheirFigure) {
  HistoryModel h;
  h.per_second.push_back({.cpu = 1, .memory = 2, .network = 3, .gpu = 4, .disk = 5});
  EXPECT_EQ(window_series(h, 0, cpu_of_sample).values[0], 1);
  EXPECT_EQ(window_series(h, 0, memory_of_sample).values[0], 2);
  EXPECT_EQ(window_series(h, 0, network_of_sample).values[0], 3);
  EXPECT_EQ(window_series(h, 0, gpu_of_sample).values[0], 4);
}

TEST(HoverPick, ValueUnderThePointer) {
  // A 590-wide graph of 60 points: step 10, right edge at 600.
  struct Case {
    float x;
    std::size_t points, count;
    std::optional<std::size_t> index;
    float line_x;
  };
  const Case cases[] = {
      {600, 60, 60, 59, 600},   // on the right edge: the newest
      {620, 60, 60, 59, 600},   // right of the edge counts as the newest
      {596, 60, 60, 59, 600},   // within half a step
      {595, 60, 60, 58, 590},   // exactly half-way: the older of the two
      {594, 60, 60, 58, 590},
      {10, 60, 60, 0, 10},      // the oldest on the left edge
      {500, 60, 10, std::nullopt, 0},  // left of the oldest of ten values
      {506, 60, 10, 0, 510},
      {597, 60, 1, 0, 600},     // a single value: only near the right edge
      {594, 60, 1, std::nullopt, 0},
      {10, 0, 2, 0, 10},        // fewer than 2 points: step is the whole width
      {305, 1, 2, 0, 10},       // half-way at the whole-width step: the older
  };
  for (const auto& c : cases) {
    const auto pick = hover_pick(600, 590, c.x, c.points, c.count);
    ASSERT_EQ(pick.has_value(), c.index.has_value()) << c.x << " " << c.count;
    if (!pick) continue;
    EXPECT_EQ(pick->index, *c.index) << c.x;
    EXPECT_FLOAT_EQ(pick->line_x, c.line_x) << c.x;
  }
  EXPECT_FALSE(hover_pick(600, 590, 600, 60, 0));    // no value
  EXPECT_FALSE(hover_pick(600, 0, 600, 60, 10));     // no width
  EXPECT_FALSE(hover_pick(600, 590, kNaN, 60, 10));  // pointer position unknown
}

TEST(HoverPick, TextIsARateOnlyAboveOneHundred) {
  EXPECT_EQ(hover_text(42.25f, 100), "42,2 %");  // top exactly 100 is a percentage
  EXPECT_EQ(hover_text(250000, 125000), "2,0 Mb/s");
}

TEST(NetworkTop, OneMegabitOrTheLargestValue) {
  EXPECT_EQ(network_top({}), 125000);
  EXPECT_EQ(network_graph_title(network_top({})), "Débit total · sommet de l'échelle : 1,0 Mb/s");
  EXPECT_EQ(network_top({1000, kNaN, 500000, 20}), 500000);
  EXPECT_EQ(network_graph_title(500000), "Débit total · sommet de l'échelle : 4,0 Mb/s");
  EXPECT_EQ(network_top({kNaN}), 125000);
}

TEST(CoreCards, PerRowAndLabel) {
  const std::pair<float, std::size_t> cases[] = {
      {1000, 6}, {299, 2}, {300, 2}, {450, 3}, {1199, 7}, {1200, 8}, {5000, 8},
      {0, 2},    {-40, 2}, {kNaN, 2},
  };
  for (auto [width, per_row] : cases) EXPECT_EQ(cores_per_row(width), per_row) << width;
  EXPECT_EQ(core_card_label(0, {}), "T0 · 0 %");
  EXPECT_EQ(core_card_label(11, {3.0f, 57.6f}), "T11 · 58 %");
}

TEST(Figures, ProcessorRows) {
  Snapshot s;
  s.cpu = {.name = "x", .total = 12.34f, .cores = std::vector<float>(8, 1.0f), .physical_cores = 4, .mhz = 3456,
           .base_mhz = 2100};
  s.processes.resize(3);
  s.memory.thread_count = 900;
  s.memory.handle_count = 12000;
  s.uptime = 90061;
  const std::vector<Figure> expected = {
      {"Utilisation", "12,3 %"}, {"Vitesse", "3,46 GHz"}, {"Vitesse de base", "2,10 GHz"},
      {"Cœurs / threads", "4 / 8"}, {"Processus", "3"}, {"Threads", "900"},
      {"Handles", "12000"}, {"Allumé depuis", "1 j 01:01"},
  };
  EXPECT_EQ(cpu_stats(s), expected);
  s.cpu.base_mhz = 0;  // not known on this machine: no speed of 0
  s.cpu.physical_cores = 0;  // no topology: no machine without cores
  EXPECT_EQ(cpu_stats(s)[2], (Figure{"Vitesse de base", "—"}));
  EXPECT_EQ(cpu_stats(s)[3], (Figure{"Cœurs / threads", "— / 8"}));
}

TEST(Figures, MemoryRowsAndBar) {
  MemoryInfo m{.total = 16ull << 30, .available = 4ull << 30, .commit = 10ull << 30, .commit_limit = 20ull << 30,
               .cached = 3ull << 30, .paged_pool = 500ull << 20, .nonpaged_pool = 50ull << 20,
               .compressed = 0};
  const std::vector<Figure> expected = {
      {"Utilisée", "12,0 Go"},         {"Dont compressée", "0 Ko"},        {"Disponible", "4,0 Go"},
      {"Validée", "10,0 Go / 20,0 Go"}, {"Cache système", "3,0 Go"},        {"Réserve paginée", "500 Mo"},
      {"Réserve non paginée", "50,0 Mo"},
  };
  EXPECT_EQ(memory_stats(m), expected);
  EXPECT_FLOAT_EQ(memory_bar_fraction(m), 0.75f);
  EXPECT_EQ(memory_bar_tooltip(m), "Utilisée 12,0 Go · disponible 4,0 Go");

  // More available than installed, or nothing installed: nothing used, no coloured part.
  for (const MemoryInfo& odd : {MemoryInfo{.total = 1 << 20, .available = 2 << 20}, MemoryInfo{}}) {
    EXPECT_EQ(memory_stats(odd)[0].value, "0 Ko");
    EXPECT_EQ(memory_bar_fraction(odd), 0.0f);
  }
}

TEST(Figures, DiskAndInterfaceRows) {
  const DiskInfo d{.name = "Disque 0", .active = 3.25f, .read = 1.5 * (1 << 20), .write = 0,
                   .total = 500ull << 30, .free = 120ull << 30};
  const std::vector<Figure> disk = {{"Temps actif", "3,2 %"}, {"Lecture", "1,5 Mo/s"}, {"Écriture", "0,0 Mo/s"},
                                    {"Capacité", "500,0 Go"}, {"Libre", "120,0 Go"}};
  EXPECT_EQ(disk_stats(d), disk);

  const NetInterface n{.name = "eth0", .receive = 125000, .send = 0, .link_bps = 2'500'000'000};
  const std::vector<Figure> net = {{"Réception", "1,0 Mb/s"}, {"Envoi", "0,0 Mb/s"}, {"Liaison", "2,5 Gbit/s"}};
  EXPECT_EQ(net_stats(n), net);
  EXPECT_EQ(net_stats(NetInterface{})[2].value, "0,0 Gbit/s");
}

TEST(Figures, AdapterRows) {
  GpuInfo g{.name = "carte", .usage = 50, .engines = {{"3D", 0.4f}, {"Copy", 0.5f}, {"Video", kNaN}, {"Compute", 12}},
            .dedicated_used = 1ull << 30, .dedicated_total = 8ull << 30, .shared_used = 256ull << 20};
  // Without temperature and fan: "—"; engines below 0.5 % or NaN get no row.
  const std::vector<Figure> expected = {
      {"Utilisation", "50,0 %"}, {"Mémoire dédiée", "1,0 Go / 8,0 Go"}, {"Mémoire partagée", "256 Mo"},
      {"Température", "—"},      {"Ventilateur", "—"},                  {"Copy", "0,5 %"},
      {"Compute", "12,0 %"},
  };
  EXPECT_EQ(gpu_stats(g), expected);
  g.temperature = 64.6f;
  g.fan_rpm = 1200;
  EXPECT_EQ(gpu_stats(g)[3].value, "65 °C");
  EXPECT_EQ(gpu_stats(g)[4].value, "1200 tr/min");
}

}  // namespace
}  // namespace mardelion
