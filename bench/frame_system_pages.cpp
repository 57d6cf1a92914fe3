// CPU cost of one frame of the Services (300 services), Sessions (50 sessions over 500
// processes, a few opened) and Démarrage (100 entries) pages, headless, from lists already in
// their slots.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <memory>

#include "app/app_state.hpp"
#include "headless_ui.hpp"
#include "pages/system/services_page.hpp"
#include "pages/system/sessions_page.hpp"
#include "pages/system/startup_page.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// Puts a finished list into the loader's slot; T must be the loader's own type, which is why the
// services list is wrapped in ServicesOutcome.
template <typename T>
void put(ListLoader<T>& loader, T value) {
  loader.slot->fill(loader.slot->begin(), std::move(value));
  // Not due during the run: the benchmark measures drawing, not the system's lists.
  loader.last_load = std::chrono::steady_clock::now() + std::chrono::hours(1);
}

// 500 processes spread over session ids i % 50, ten for each session.
struct Scene {
  AppState state;
  PageStates pages;
  Scene() {
    state.ctx = std::make_shared<host::UiContext>();
    auto s = std::make_shared<Snapshot>();
    s->sequence = 2;
    for (uint32_t i = 0; i < 500; ++i) {
      ProcessInfo p;
      p.pid = 1000 + i;
      p.name = fmt::format("programme-{}", i % 70);
      p.cpu = static_cast<float>(i % 17);
      p.private_working_set = (uint64_t{i % 90} + 1) << 20;
      p.io_rate = i * 1000.0;
      p.session_id = i % 50;
      s->processes.push_back(std::move(p));
    }
    state.snapshot = s;

    std::vector<ServiceInfo> services;
    // 300 services with three-digit names; two in three are "Automatique" (i % 3 nonzero). Odd i
    // get 2000 + i and kServiceRunning, and even i get 0 and kServiceStopped.
    for (uint32_t i = 0; i < 300; ++i)
      services.push_back(ServiceInfo{fmt::format("service-{:03}.service", i), fmt::format("Le service numéro {} du système", i),
                                     "system.slice", i % 3 ? "Automatique" : "Manuel", i % 2 ? 2000 + i : 0,
                                     i % 2 ? kServiceRunning : kServiceStopped});
    put(pages.services_loader, ServicesOutcome(std::move(services)));
    // "service-007.service" is the name built for i = 7, so the selection exists in the list.
    pages.services_selected = "service-007.service";

    std::vector<SessionInfo> sessions;
    // The last field runs 0 to 49, the same values as the processes' session ids.
    for (uint32_t i = 0; i < 50; ++i) sessions.push_back(SessionInfo{fmt::format("utilisateur{}", i), "seat0", "Active", i});
    put(pages.sessions_loader, std::move(sessions));
    // The first three sessions are opened.
    pages.sessions_expanded = {0, 1, 2};

    std::vector<StartupEntry> entries;
    for (uint32_t i = 0; i < 100; ++i) {
      StartupEntry e;
      e.name = fmt::format("Programme {}", i);
      e.command = fmt::format("/usr/bin/programme-{} --arriere-plan %U", i);
      e.path = fmt::format("/usr/bin/programme-{}", i);
      // Entries alternate between the two autostart locations, and one in four (i % 4 == 0) is
      // disabled, 25 in all.
      e.location = i % 2 ? kMachineAutostartLabel : kUserAutostartLabel;
      e.file_id = fmt::format("programme-{}.desktop", i);
      e.enabled = i % 4 != 0;
      entries.push_back(std::move(e));
    }
    put(pages.startup_loader, std::move(entries));
  }
};

// Page is any callable taking PageStates& and AppState&, a plain page function or a lambda.
template <typename Page>
void run(benchmark::State& bench, Page page) {
  HeadlessUi ui;
  Scene scene;
  // Three untimed frames come before the measured ones.
  for (int i = 0; i < 3; ++i) ui.page_frame([&] { page(scene.pages, scene.state); });
  for (auto _ : bench) ui.page_frame([&] { page(scene.pages, scene.state); });
}

void BM_ServicesFrame300(benchmark::State& bench) { run(bench, services_page); }
void BM_SessionsFrame50(benchmark::State& bench) { run(bench, sessions_page); }
void BM_StartupFrame100(benchmark::State& bench) { run(bench, startup_page); }
// The sort and the query are set inside each frame, so they are in place from the first warm-up
// frame, and the query "service" is contained in every service name.
void BM_ServicesFrame300SortedByDescription(benchmark::State& bench) {
  run(bench, [](PageStates& pages, AppState& state) {
    pages.services_sort = {1, true};
    pages.services_query = "service";
    services_page(pages, state);
  });
}

}  // namespace

// MeasureProcessCPUTime counts the CPU time of the whole process rather than the benchmark thread
// alone.
BENCHMARK(BM_ServicesFrame300)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ServicesFrame300SortedByDescription)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_SessionsFrame50)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_StartupFrame100)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
