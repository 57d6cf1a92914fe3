// CPU cost of one whole Processus page frame, headless: 500 processes of 60 programs, with
// the 60-second graphs of every process, a minute of history, three alerts and the inspector
// open; grouped (the default) and one line per process.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "headless_ui.hpp"
#include "app/app_state.hpp"
#include "pages/processes/processes_page.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// The per-process CPU history sits beside the app state because processes_page takes it as its own
// argument.
struct Scene {
  AppState state;
  ProcessesPageState page;
  ProcessCpuHistory history;

  Scene() {
    state.ctx = std::make_shared<host::UiContext>();
    auto s = std::make_shared<Snapshot>();
    s->sequence = 2;
    s->uptime = 100'000;
    s->memory.total = 16ull << 30;
    s->memory.available = 6ull << 30;
    s->cpu.cores.assign(16, 10);
    s->cpu.mhz = 3200;
    s->disks.resize(2);
    s->nets.resize(1);
    s->gpus.resize(1);
    s->gpus[0].temperature = 55;
    // Names repeat every 60, so 500 processes make 60 programs: programs 0 to 19 have 9 processes
    // each and the rest have 8.
    for (uint32_t i = 0; i < 500; ++i) {
      ProcessInfo p;
      p.pid = 1000 + i;
      p.parent_pid = 1;
      const uint32_t program = i % 60;
      p.name = fmt::format("programme-{}.exe", program);
      p.description = fmt::format("Programme numéro {} avec une description", program);
      p.user = "alice";
      p.path = fmt::format("/opt/programmes/{}/bin/programme-{}", program, program);
      p.command_line = p.path + " --option valeur";
      p.cpu = static_cast<float>((i * 37) % 100) / 10.0f;
      p.private_working_set = (uint64_t{i % 97} + 1) << 20;
      p.private_bytes = *p.private_working_set * 2;
      // The rate steps by 100,000 and repeats every 13 processes; for example, i = 14 gives
      // 100,000.
      p.io_rate = (i % 13) * 100'000.0;
      p.connections = i % 5;
      p.threads = 10;
      p.age_secs = 5000;
      // Every third process, starting with i = 0, has a window.
      p.has_window = i % 3 == 0;
      s->processes.push_back(std::move(p));
      // Each ring is keyed by the process's pid and gets 60 values of (k + i) % 30.
      auto& ring = history.rings[1000 + i];
      for (int k = 0; k < 60; ++k) ring.push(static_cast<float>((k + i) % 30));
    }
    state.snapshot = s;
    // Sixty per-second samples, with network at 1000 × k.
    for (int k = 0; k < 60; ++k) {
      HistorySample h;
      h.cpu = h.memory = h.disk = h.gpu = static_cast<float>(k);
      h.network = 1000.0f * static_cast<float>(k);
      state.history.per_second.push_back(h);
    }
    // Three CpuHog alerts on pids 1000 to 1002, whose names match those processes' names.
    for (uint32_t k = 0; k < 3; ++k) {
      Alert a;
      a.name = fmt::format("programme-{}.exe", k);
      a.pid = 1000 + k;
      a.kind = AlertKind::CpuHog;
      state.alerts.push_back(a);
    }
    // Pid 1003 exists in the snapshot (i = 3), so the selected process is found.
    page.selected = 1003;
  }
};

// Grouping is set before the warm-up frames, so the untimed frames and the timed ones draw the
// same layout.
void run(benchmark::State& bench, bool grouped) {
  HeadlessUi ui;
  Scene scene;
  scene.state.settings.group_processes = grouped;
  for (int i = 0; i < 3; ++i) ui.page_frame([&] { processes_page(scene.page, scene.state, scene.history); });
  for (auto _ : bench) ui.page_frame([&] { processes_page(scene.page, scene.state, scene.history); });
}

void BM_ProcessesFrameGrouped(benchmark::State& bench) { run(bench, true); }
void BM_ProcessesFrameUngrouped(benchmark::State& bench) { run(bench, false); }

}  // namespace

BENCHMARK(BM_ProcessesFrameGrouped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessesFrameUngrouped)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
