// CPU cost of the Diagnostic page: one whole frame headless with 50 findings of every kind and
// every tool card open, and the diagnostic report's text for 2,000 processes.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "headless_ui.hpp"
#include "pages/diagnostic/diagnostic_page.hpp"
#include "pages/diagnostic/report_tool.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// Every 50th process (i = 0, 50, 100, and so on) listens on two ports, 8000 + i % 7 and 443; for
// example, i = 50 gives 8001 and 443.
std::shared_ptr<Snapshot> machine(uint32_t processes) {
  auto s = std::make_shared<Snapshot>();
  s->sequence = 2;
  s->uptime = 100'000;
  s->computer = "poste";
  s->cpu.name = "Processeur";
  s->cpu.cores.assign(16, 10);
  s->memory.total = 16ull << 30;
  s->memory.available = 6ull << 30;
  s->disks.resize(2);
  s->gpus.resize(1);
  for (uint32_t i = 0; i < processes; ++i) {
    ProcessInfo p;
    p.pid = 1000 + i;
    p.name = fmt::format("programme-{}", i % 60);
    p.cpu = static_cast<float>((i * 37) % 100) / 10.0f;
    p.private_working_set = (uint64_t{i % 97} + 1) << 20;
    // Reads `private_working_set` through `*`, which relies on the line above having just set it;
    // private bytes come to twice that value.
    p.private_bytes = *p.private_working_set * 2;
    p.age_secs = 5000;
    if (i % 50 == 0) p.listening_ports = {static_cast<uint16_t>(8000 + i % 7), 443};
    s->processes.push_back(std::move(p));
  }
  return s;
}

// The baseline is a second machine of 480 processes beside the current one of 500, and the port
// text "443" matches the port that `machine` gives every 50th process.
struct Scene {
  AppState state;
  DiagnosticPageState page;

  Scene() {
    state.ctx = std::make_shared<host::UiContext>();
    state.shared = std::make_shared<SharedState>();
    state.snapshot = machine(500);
    page.baseline = machine(480);
    page.port_text = "443";
    // Adds 50 alerts for each kind in kAllAlertKinds, with pids 1000 to 1049, all of which
    // machine(500) holds; only StuckThread alerts get a thread id.
    for (uint32_t i = 0; i < 50; ++i) {
      for (const AlertKind kind : kAllAlertKinds) {
        Alert a;
        a.kind = kind;
        a.pid = 1000 + i;
        a.name = fmt::format("programme-{}", i % 60);
        a.headline = "Le thread 1234 occupe un cœur logique à 97 %";
        a.detail = "Invisible dans le total (6.1 % sur 16 threads) mais ce thread tourne sans pause.\n/opt/programme";
        a.series.assign(120, 42.0f);
        a.duration_secs = 600;
        if (kind == AlertKind::StuckThread) a.thread_id = 1234;
        state.alerts.push_back(std::move(a));
      }
    }
    // 600 per-second samples whose four values cycle 0 to 99, each naming the same three top
    // programs.
    for (int k = 0; k < 600; ++k) {
      HistorySample h;
      h.cpu = h.memory = h.disk = h.gpu = static_cast<float>(k % 100);
      h.top = {{"programme-1", 30}, {"programme-2", 20}, {"programme-3", 10}};
      state.history.per_second.push_back(std::move(h));
    }
  }
};

void diagnostic_frame(benchmark::State& bench) {
  HeadlessUi ui;
  Scene scene;
  auto draw = [&] { diagnostic_page(scene.page, scene.state); };
  auto frame = [&] { ui.page_frame(draw); };
  // This first frame creates the windows whose storage the loop below writes to; without it,
  // `g.Windows` would have nothing to open.
  frame();
  // Every tool card open, as a user who opened them all would have it.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // Stores 1 under each card title's ID in every window's state storage, the value an ImGui tree
  // node or collapsing header reads as open.
  for (ImGuiWindow* window : g.Windows)
    for (const char* title : {"Qui utilise ce port ?", "Qui bloque ce fichier ?", "Pourquoi mon PC rame ?",
                              "Comparer deux instants", "Rapport de diagnostic"})
      window->StateStorage.SetInt(window->GetID(title), 1);
  // Three untimed frames let the opened cards settle before timing starts.
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : bench) frame();
}

void diagnostic_report(benchmark::State& bench) {
  const auto snapshot = machine(2000);
  // Only the Scene's alerts are used here; its own 500-process snapshot is not, because the report
  // reads the 2,000-process one.
  Scene scene;
  std::size_t size = 0;
  for (auto _ : bench) {
    const std::string text = report_text(*snapshot, scene.state.alerts);
    size = text.size();
    benchmark::DoNotOptimize(size);
  }
  // Records the size of the last report built.
  bench.counters["bytes"] = static_cast<double>(size);
}

}  // namespace

BENCHMARK(diagnostic_frame)->Name("diagnostic_frame_300_alerts")->Unit(benchmark::kMillisecond);
BENCHMARK(diagnostic_report)->Name("diagnostic_report_2000_processes")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
