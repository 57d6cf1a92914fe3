// CPU cost of one Historique frame, headless: 600 per-second samples, 1,440 per-minute points
// and 2,000 applications in the table, for each window and with the table sorted by name.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <memory>

#include "headless_ui.hpp"
#include "app/app_state.hpp"
#include "pages/history/history_page.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// Both histories come from one generator: cpu is (k * 7) % 100, so k = 15 gives 105 % 100 = 5, and
// network steps by 1000 and repeats every 50 samples.
struct Scene {
  AppState state;
  HistoryPageState page;

  Scene() {
    auto s = std::make_shared<Snapshot>();
    s->sequence = 2;
    state.snapshot = s;
    state.shared = std::make_shared<SharedState>();
    auto sample = [](int k) {
      HistorySample h;
      h.cpu = static_cast<float>((k * 7) % 100);
      h.memory = 55;
      h.network = 1000.0f * static_cast<float>(k % 50);
      h.top = {{"compilateur", 40}, {"navigateur", 12}, {"éditeur", 3}};
      return h;
    };
    for (int k = 0; k < 600; ++k) state.history.per_second.push_back(sample(k));
    for (int k = 0; k < 1440; ++k) state.history.per_minute.push_back(sample(k));
    // Makes 2,000 entries; i = 200 gives (200 * 31) % 5000 = 1200, then 2e8, then 200 << 20.
    for (int i = 0; i < 2000; ++i)
      state.history.apps[fmt::format("Application-{}", i)] = {static_cast<double>((i * 31) % 5000), 1e6 * i,
                                                              uint64_t(i) << 20};
    page.selected = 3;
  }
};

// The window and the sort are set before the three warm-up frames, so the timed frames draw with
// both already in place; {0, false} is the sort by name.
void run(benchmark::State& bench, uint8_t window, ui::SortState sort) {
  HeadlessUi ui;
  Scene scene;
  scene.page.window = window;
  scene.page.sort = sort;
  auto frame = [&] {
    ui.page_frame([&] { history_page(scene.page, scene.state); });
  };
  // The warm-up frames stay out of the measurement.
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : bench) frame();
}

void BM_History10Min(benchmark::State& bench) { run(bench, 0, {1, true}); }
void BM_History24h(benchmark::State& bench) { run(bench, 1, {1, true}); }
void BM_History10MinByName(benchmark::State& bench) { run(bench, 0, {0, false}); }

}  // namespace

BENCHMARK(BM_History10Min)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_History24h)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_History10MinByName)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
