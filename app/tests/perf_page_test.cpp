// The Perf. page drawn headless over made-up snapshots and history: every category and span,
// the chips, the graph cards' hover read-out, the heat map's tooltips and the empty forms of a
// machine without graphics adapter.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "pages/perf/overview_model.hpp"
#include "pages/perf/perf_page.hpp"
#include "support/imgui_harness.hpp"
#include "widgets/graph.hpp"

namespace mardelion {
namespace {

SnapshotPtr made_up_machine(std::size_t processors, bool with_adapters) {
  auto s = std::make_shared<Snapshot>();
  s->sequence = 7;
  s->uptime = 4000;
  s->cpu = {.name = "Processeur d'essai 8 cœurs", .total = 23, .physical_cores = 4, .mhz = 3100, .base_mhz = 2800};
  for (std::size_t i = 0; i < processors; ++i) s->cpu.cores.push_back(static_cast<float>(i * 10 % 100));
  s->memory = {.total = 16ull << 30, .available = 6ull << 30, .commit = 9ull << 30, .commit_limit = 20ull << 30};
  s->disks = {{.name = "Disque 0", .active = 35, .read = 1 << 20, .total = 500ull << 30, .free = 100ull << 30},
              {.name = "Disque 1", .active = 0.2f, .total = 1ull << 40, .free = 1ull << 39}};
  s->nets = {{.name = "eth0", .description = "Carte Ethernet", .receive = 300000, .send = 20000,
              .link_bps = 1'000'000'000}};
  if (with_adapters)
    s->gpus = {{.name = "Carte graphique d'essai", .usage = 31, .engines = {{"3D", 31}, {"Copy", 0.2f}},
                .dedicated_used = 1ull << 30, .dedicated_total = 4ull << 30, .temperature = 58.0f},
               {.name = "Seconde carte", .usage = 2}};
  for (uint32_t pid = 0; pid < 20; ++pid) {
    ProcessInfo p;
    p.pid = pid;
    p.name = fmt::format("prog{}", pid);
    p.cpu = static_cast<float>(pid);
    p.gpu = with_adapters && pid == 5 ? 12.0f : 0.0f;
    p.connections = pid % 4;
    p.private_working_set = (pid + 1ull) << 20;
    s->processes.push_back(p);
  }
  return s;
}

HistoryModel made_up_history(std::size_t processors) {
  HistoryModel h;
  for (int i = 0; i < 600; ++i)
    h.per_second.push_back({.cpu = static_cast<float>(i % 100), .memory = 50,
                            .network = static_cast<float>(i % 60) * 20000.0f, .gpu = 10});
  for (int i = 0; i < 1440; ++i) h.per_minute.push_back({.cpu = 30, .memory = 40, .network = 1000, .gpu = 5});
  h.core_series.resize(processors);
  for (std::size_t c = 0; c < processors; ++c)
    for (int i = 0; i < 60; ++i) h.core_series[c].push_back(static_cast<float>((i + c) % 100));
  return h;
}

class PerfPage : public ::testing::Test {
 protected:
  void SetUp() override {
    app.snapshot = made_up_machine(8, true);
    app.history = made_up_history(8);
  }
  void draw() {
    h.frame([&] { perf_page(page, app); });
  }
  // The pointer moved there; the toolkit sees what it hovers from the second frame on.
  void hover(ImVec2 at) {
    h.move_mouse(at);
    draw();
    draw();
  }
  bool shows(std::string_view text) const { return h.find_text(text) != nullptr; }
  const testing::DrawnText* exact(std::string_view text) const {
    for (const auto& t : h.texts())
      if (t.text == text) return &t;
    return nullptr;
  }

  testing::ImGuiHarness h;
  AppState app;
  PerfPageState page;
};

TEST_F(PerfPage, EveryCategoryAndSpanDraws) {
  const std::pair<PerfCategory, std::vector<std::string_view>> views[] = {
      {PerfCategory::Overview, {"Processeur", "Mémoire", "Réseau", "Graphique", "En tête : prog19 19,0 %",
                                "8 threads · plus la case", "Disques", "Disque 1"}},
      {PerfCategory::Cpu, {"Processeur d'essai 8 cœurs", "Cœurs / threads", "4 / 8", "T0 ·", "T7 ·"}},
      {PerfCategory::Memory, {"Utilisation de la mémoire", "Utilisée", "10,0 Go", "Réserve non paginée"}},
      {PerfCategory::Disks, {"Disque 0", "Temps actif", "35,0 %", "Disque 1"}},
      {PerfCategory::Network, {"Débit total · sommet de l'échelle", "Carte Ethernet", "1,0 Gbit/s"}},
      {PerfCategory::Gpu, {"Carte la plus chargée", "Carte graphique d'essai", "58 °C", "Seconde carte", "3D"}},
  };
  for (std::size_t window : {0u, 1u, 2u})
    for (const auto& [category, texts] : views) {
      page = {window, category};
      draw();
      for (auto text : texts) EXPECT_TRUE(shows(text)) << text << " in view " << static_cast<int>(category);
      EXPECT_TRUE(shows("Performance"));
      EXPECT_TRUE(shows("24 h"));
    }
  // The graphics view lists engines of at least 0.5 % only.
  page.category = PerfCategory::Gpu;
  draw();
  EXPECT_FALSE(shows("Copy"));
  // The network scale follows the largest value of the span: 1180000 bytes/s.
  page = {0, PerfCategory::Network};
  draw();
  EXPECT_TRUE(shows("Débit total · sommet de l'échelle : 9,4 Mb/s"));
}

TEST_F(PerfPage, NarrowPageDrawsEveryView) {
  testing::ImGuiHarness narrow(ImVec2(120, 200));
  for (std::size_t c = 0; c < 6; ++c) {
    page.category = static_cast<PerfCategory>(c);
    narrow.frame([&] { perf_page(page, app); });
  }
  app.snapshot = made_up_machine(256, true);
  page.category = PerfCategory::Overview;
  narrow.frame([&] { perf_page(page, app); });
}

TEST_F(PerfPage, ChipsSwitchTheViewInTheFrameOfTheClick) {
  EXPECT_EQ(page.category, PerfCategory::Overview);  // first start: overview over 60 s
  EXPECT_EQ(page.window, 0u);
  draw();
  // The chips' labels form one run of text: "Tout en direct … Graphique   60 s … 24 h".
  const auto* chips = h.find_text("Tout en direct");
  ASSERT_NE(chips, nullptr);
  const float y = (chips->min.y + chips->max.y) / 2;
  const ImGuiStyle& style = ImGui::GetStyle();
  float x = chips->min.x;
  for (std::size_t i = 0; i < 2; ++i) x += ImGui::CalcTextSize(kPerfCategoryNames[i].data()).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
  h.move_mouse(ImVec2(x + 10, y));  // inside "Mémoire"
  draw();
  h.press_mouse();
  draw();
  h.release_mouse();
  draw();  // the click is this frame's: its view is already the memory view
  EXPECT_EQ(page.category, PerfCategory::Memory);
  EXPECT_TRUE(shows("Utilisation de la mémoire"));

  // "24 h" ends the row.
  h.click(ImVec2(chips->max.x - 5, y), [&] { perf_page(page, app); });
  EXPECT_EQ(page.window, 2u);
  EXPECT_EQ(page.category, PerfCategory::Memory);
}

TEST_F(PerfPage, HoverReadOutUnderThePointer) {
  // The network view without interfaces holds one card: the graph card.
  auto s = std::make_shared<Snapshot>(*app.snapshot);
  s->nets.clear();
  app.snapshot = s;
  page = {0, PerfCategory::Network};
  draw();
  // The area under the curve spans the graph's width: 60 values on 60 positions.
  const auto fill = h.solid_bounds(ui::graph_fill_color(theme::kNetwork.u32()));
  ASSERT_TRUE(fill);
  const float right = fill->max.x, left = fill->min.x;
  const float step = (right - left) / 59;
  const float y = fill->max.y - 20;
  // On the right edge: the newest value (1180000 bytes/s), the marker on the edge, the text
  // beside the pointer.
  hover(ImVec2(right - 1, y));
  const auto* newest = exact("9,4 Mb/s");
  ASSERT_NE(newest, nullptr);
  // Beside the pointer, kept inside the window at its right edge.
  EXPECT_LE(newest->max.x, 1360);
  EXPECT_NEAR(newest->min.y, y, 40);
  const auto marker = h.solid_bounds(theme::kMutedText.u32());
  ASSERT_TRUE(marker);
  EXPECT_NEAR(marker->max.x, right, 1.01);
  // Exactly half-way between the 4th and 5th positions from the right: the older one,
  // 1100000 bytes/s (the newer would read "9,0 Mb/s").
  hover(ImVec2(right - 3.5f * step, y));
  EXPECT_TRUE(exact("8,8 Mb/s"));
  EXPECT_FALSE(exact("9,0 Mb/s"));
  EXPECT_NEAR(h.solid_bounds(theme::kMutedText.u32())->max.x, right - 4 * step, 1.01);

  // Fewer values than points: left of the oldest, neither marker nor tooltip.
  app.history.per_second.resize(10);
  hover(ImVec2(-100, -100));
  const std::size_t texts_without_pointer = h.texts().size();
  hover(ImVec2(left + 20, y));
  EXPECT_FALSE(h.solid_bounds(theme::kMutedText.u32()));
  EXPECT_EQ(h.texts().size(), texts_without_pointer);

  // A percentage graph (top 100): the tooltip is a percentage.
  page = {0, PerfCategory::Memory};
  draw();
  hover(ImVec2(right - 1, y));
  EXPECT_TRUE(exact("50,0 %"));
}

TEST_F(PerfPage, HeatMapCellsAndTheirTooltips) {
  draw();
  // Processor 5 at 50 %: a dark "50" in its cell, its tooltip under the pointer.
  const auto cell = h.solid_bounds(heat_colour(50).u32());
  ASSERT_TRUE(cell);
  // The figures of one colour form one run: the light "0 … 40", the dark "50 60 70".
  const auto* dark = h.find_text("50");
  ASSERT_NE(dark, nullptr);
  EXPECT_TRUE(dark->text.starts_with("50 ")) << dark->text;
  EXPECT_EQ(dark->color, heat_label_colour(50).u32());
  EXPECT_GE(dark->min.x, cell->min.x);
  EXPECT_LE(dark->min.x, cell->max.x);
  hover(ImVec2((cell->min.x + cell->max.x) / 2, (cell->min.y + cell->max.y) / 2));
  EXPECT_TRUE(shows("Thread 5 : 50,0 %"));
}

// At the smallest window the note was cut to "…sur c", neither wrapped nor ended with "…".
TEST_F(PerfPage, NoAdapterNoteWrapsOnANarrowPage) {
  app.snapshot = made_up_machine(8, false);
  page.category = PerfCategory::Gpu;
  testing::ImGuiHarness narrow(ImVec2(268, 300));  // the page area of a 360-point window
  narrow.frames(2, [&] { perf_page(page, app); });
  EXPECT_NE(narrow.find_text("Aucune carte graphique"), nullptr);
  EXPECT_NE(narrow.find_text("PC."), nullptr);  // on a line of its own
  for (const auto& t : narrow.texts()) EXPECT_FALSE(t.cut) << t.text;
}

TEST_F(PerfPage, EmptyFormsWithoutGraphicsAdapter) {
  app.snapshot = made_up_machine(8, false);
  page.category = PerfCategory::Gpu;
  draw();
  EXPECT_TRUE(shows("Aucune carte graphique détectée sur ce PC."));
  EXPECT_FALSE(shows("Carte la plus chargée"));
  EXPECT_FALSE(h.solid_bounds(ui::graph_fill_color(theme::kGraphics.u32())));  // no graph
  page.category = PerfCategory::Overview;
  draw();
  EXPECT_TRUE(shows("Aucune carte détectée"));
  EXPECT_TRUE(shows("—"));
  // No disk: the disks view is empty, the overview's disk card holds only its title.
  auto s = std::make_shared<Snapshot>(*app.snapshot);
  s->disks.clear();
  app.snapshot = s;
  draw();
  EXPECT_TRUE(shows("Disques"));
  EXPECT_FALSE(shows("lecture"));
  page.category = PerfCategory::Disks;
  draw();
  EXPECT_FALSE(shows("Temps actif"));
}

}  // namespace
}  // namespace mardelion
