// CPU cost of one whole Détails page frame, headless: 500 processes in a family tree of
// realistic depth, with a selection, as a flat list sorted by name and as a tree; and of a
// CSV export of 5,000 processes, building the content alone and writing the whole file.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "headless_ui.hpp"
#include "pages/details/details_page.hpp"
#include "pages/details/process_csv.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// Each process's parent is an older one a few generations up: a tree of some ten levels.
std::shared_ptr<Snapshot> made_up_snapshot(uint32_t count) {
  auto s = std::make_shared<Snapshot>();
  s->sequence = 7;
  s->memory.total = 16ull << 30;
  for (uint32_t i = 0; i < count; ++i) {
    ProcessInfo p;
    p.pid = 100 + i;
    p.parent_pid = i == 0 ? 1 : 100 + (i - 1) / 3;
    p.age_secs = 100'000 - i;
    const uint32_t program = i % 60;
    p.name = fmt::format("programme-{}", program);
    p.description = fmt::format("Programme numéro {} avec une description", program);
    p.user = i % 4 == 0 ? "root" : "alice";
    p.arch = "x64";
    p.path = fmt::format("/opt/programmes/{}/bin/programme-{}", program, program);
    p.command_line = p.path + " --option \"valeur entre guillemets\"";
    p.cpu = static_cast<float>((i * 37) % 100) / 10.0f;
    p.private_working_set = (uint64_t{i % 97} + 1) << 20;
    p.threads = 10 + i % 7;
    p.handles = 40 + i % 90;
    p.cpu_time_ms = uint64_t{i} * 1234;
    s->processes.push_back(std::move(p));
  }
  return s;
}

void run_frame(benchmark::State& bench, bool tree) {
  HeadlessUi ui;
  AppState state;
  state.ctx = std::make_shared<host::UiContext>();
  state.snapshot = made_up_snapshot(500);
  DetailsPageState page;
  page.sort = ui::SortState{0, false};  // by name: the costliest key
  page.tree = tree;
  page.selected = 250;
  for (int i = 0; i < 3; ++i) ui.page_frame([&] { details_page(page, state); });
  for (auto _ : bench) ui.page_frame([&] { details_page(page, state); });
}

void BM_DetailsFrameFlat(benchmark::State& bench) { run_frame(bench, false); }
void BM_DetailsFrameTree(benchmark::State& bench) { run_frame(bench, true); }

std::vector<const ProcessInfo*> all_of(const Snapshot& s) {
  std::vector<const ProcessInfo*> rows;
  for (const auto& p : s.processes) rows.push_back(&p);
  return rows;
}

void BM_CsvContent5000(benchmark::State& bench) {
  const auto snapshot = made_up_snapshot(5000);
  const auto rows = all_of(*snapshot);
  for (auto _ : bench) benchmark::DoNotOptimize(processes_csv(rows));
}

// The whole export: content, temporary file, sync and rename (the folder is not opened).
void BM_CsvExport5000(benchmark::State& bench) {
  // A folder of its own for each run, put back as it was after the run.
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string previous = old ? old : "";
  std::string folder = (std::filesystem::temp_directory_path() / "mardelion-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    bench.SkipWithError("mkdtemp");
    return;
  }
  ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  const auto snapshot = made_up_snapshot(5000);
  const auto rows = all_of(*snapshot);
  ActionReceiver results;
  for (auto _ : bench) {
    export_processes_csv(rows, snapshot->sequence, results.sender(), [](std::string, std::string_view) {});
    results.take_all();
  }
  if (old)
    ::setenv("XDG_CACHE_HOME", previous.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

BENCHMARK(BM_DetailsFrameFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetailsFrameTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvContent5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExport5000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
