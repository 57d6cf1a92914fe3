// CPU cost of one frame, without a window, with 500 made-up processes: the compact view, and
// the page area on the Processus page through the page dispatch.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <memory>

#include "headless_ui.hpp"
#include "app/app_state.hpp"
#include "compact_view.hpp"
#include "pages/dispatch.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// Builds a snapshot of `count` processes whose names and paths repeat every 120, so with 500 the
// indices 0, 120, 240, 360 and 480 all share "programme-0".
std::shared_ptr<const Snapshot> made_up_snapshot(size_t count) {
  auto s = std::make_shared<Snapshot>();
  s->sequence = 7;
  s->cpu.total = 37;
  s->cpu.cores.assign(16, 20.0f);
  s->memory.total = 32ull << 30;
  s->memory.available = 12ull << 30;
  s->disks.resize(2);
  s->nets.resize(2);
  for (size_t i = 0; i < count; ++i) {
    ProcessInfo p;
    p.pid = static_cast<uint32_t>(100 + i);
    p.parent_pid = 1;
    p.name = fmt::format("programme-{}", i % 120);
    p.path = fmt::format("/usr/bin/programme-{}", i % 120);
    p.user = "alice";
    // Cycles through 0.00 to 9.99; for example, i = 3 gives 111 % 1000 = 111, then 1.11.
    p.cpu = static_cast<float>((i * 37) % 1000) / 100.0f;
    // A size in MiB shifted into bytes; i = 1 gives 7919 % 4096 = 3823, so 3823 << 20 bytes.
    p.private_working_set = (i * 7919 % 4096) << 20;
    p.threads = 4;
    s->processes.push_back(std::move(p));
  }
  return s;
}

// The state and the page states are built once, outside the loop, so every timed frame draws the
// same snapshot and whatever `pages` keeps carries from one frame to the next.
void BM_CompactViewFrame(benchmark::State& bench) {
  HeadlessUi ui(ImVec2(360, 430));
  AppState state;
  state.snapshot = made_up_snapshot(500);
  state.mini = true;
  PageStates pages;
  for (auto _ : bench) ui.frame([&] { mini_view(state, pages); });
}
BENCHMARK(BM_CompactViewFrame)->Unit(benchmark::kMicrosecond);

// This goes through show_current_page rather than a page function, so the dispatch on `state.page`
// is inside each timed frame; the third argument is null.
void BM_ProcessesPageFrame(benchmark::State& bench) {
  HeadlessUi ui(ImVec2(1360 - 92, 860));
  AppState state;
  PageStates pages;
  state.snapshot = made_up_snapshot(500);
  state.page = Page::Processes;
  for (auto _ : bench) ui.frame([&] { show_current_page(pages, state, nullptr); });
}
BENCHMARK(BM_ProcessesPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
