// CPU cost of one Perf. overview frame, headless: 256 logical processors in the heat map, a
// full 24-hour history behind the four tiles' graphs, 500 processes for the top lines, and
// four disks.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <memory>

#include "headless_ui.hpp"
#include "app/app_state.hpp"
#include "pages/perf/perf_page.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// The window index and the category are stored on the page state before any frame is drawn.
struct Scene {
  AppState state;
  PerfPageState page;

  Scene(std::size_t window, PerfCategory category) {
    page.window = window;
    page.category = category;
    auto s = std::make_shared<Snapshot>();
    s->sequence = 2;
    s->cpu.name = "Processeur de 256 threads";
    s->cpu.mhz = 2400;
    // The 256 core loads cycle through (i * 37) % 100; for example, i = 3 gives 11.
    for (int i = 0; i < 256; ++i) s->cpu.cores.push_back(static_cast<float>((i * 37) % 100));
    s->memory.total = 256ull << 30;
    s->memory.available = 100ull << 30;
    // The four disks have activity 0, 12.5, 25 and 37.5; each has 2 TiB in total and 1 TiB free.
    for (int i = 0; i < 4; ++i)
      s->disks.push_back({.name = fmt::format("Disque {}", i), .active = 12.5f * static_cast<float>(i),
                          .read = 1e6, .write = 2e5, .total = 2ull << 40, .free = 1ull << 40});
    s->nets.push_back({.name = "eth0", .receive = 1e6, .send = 1e5, .link_bps = 10'000'000'000});
    s->gpus.push_back({.name = "Carte", .usage = 40, .temperature = 60.0f});
    // 500 processes under 60 repeating names; cpu runs from 0.0 to 9.9, and gpu and connections
    // cycle with periods of 7 and 9.
    for (uint32_t i = 0; i < 500; ++i) {
      ProcessInfo p;
      p.pid = 1000 + i;
      p.name = fmt::format("programme-{}", i % 60);
      p.cpu = static_cast<float>((i * 37) % 100) / 10.0f;
      p.gpu = static_cast<float>(i % 7);
      p.connections = i % 9;
      p.private_working_set = (uint64_t{i % 97} + 1) << 20;
      s->processes.push_back(std::move(p));
    }
    state.snapshot = s;
    // The per-second network value climbs to 599,000 at k = 599, while the per-minute one wraps
    // every 300 points and tops out at 299,000.
    for (int k = 0; k < 600; ++k)
      state.history.per_second.push_back({.cpu = static_cast<float>(k % 100), .memory = 60,
                                          .network = 1000.0f * static_cast<float>(k), .gpu = 20});
    for (int k = 0; k < 1440; ++k)
      state.history.per_minute.push_back({.cpu = static_cast<float>(k % 100), .memory = 60,
                                          .network = 1000.0f * static_cast<float>(k % 300), .gpu = 20});
    // 256 series of 60 points at 25, one series for each core pushed above.
    state.history.core_series.assign(256, std::deque<float>(60, 25.0f));
  }
};

// The three untimed frames run with this window and category already set.
void run(benchmark::State& bench, std::size_t window, PerfCategory category) {
  HeadlessUi ui;
  Scene scene(window, category);
  auto frame = [&] {
    ui.page_frame([&] { perf_page(scene.page, scene.state); });
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : bench) frame();
}

// Overview is drawn with window 2 and the CPU view with window 1.
void BM_PerfOverview24h(benchmark::State& bench) { run(bench, 2, PerfCategory::Overview); }
void BM_PerfCpu256(benchmark::State& bench) { run(bench, 1, PerfCategory::Cpu); }

}  // namespace

BENCHMARK(BM_PerfOverview24h)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerfCpu256)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
