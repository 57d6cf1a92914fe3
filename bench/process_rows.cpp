// The Processus table's per-frame list work over 500 processes: filter, grouping, sort and
// the members of an expanded group. Rebuilt every frame, so it must stay far below a frame.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unordered_set>

#include "pages/processes/process_rows.hpp"

namespace {

using namespace mardelion;

// Builds a fixed list of 500 processes. Names cycle through eight bases and get a "-(i % 40)"
// suffix unless i is a multiple of 3. For example, i = 3 gives "kworker/0:1" and i = 4 gives
// "Éditeur-4".
std::vector<ProcessInfo> five_hundred_processes() {
  const char* names[] = {"chrome", "Code", "systemd", "kworker/0:1", "Éditeur", "python3", "bash", "gnome-shell"};
  std::vector<ProcessInfo> list(500);
  for (uint32_t i = 0; i < list.size(); ++i) {
    ProcessInfo& p = list[i];
    // Only the first process has PID 0; the others get 100 + 7i, so i = 1 gives 107.
    p.pid = i == 0 ? 0 : 100 + i * 7;
    p.name = fmt::format("{}{}", names[i % 8], i % 3 == 0 ? "" : fmt::format("-{}", i % 40));
    p.path = fmt::format("/usr/lib/{}/{}", names[i % 8], p.name);
    p.description = fmt::format("Description du programme {}", i % 50);
    p.company = i % 2 ? "Société Exemple" : "";
    p.user = i % 5 ? "alice" : "root";
    // Gives whole MiB from 0 to 976. For example, i = 1 gives 7919 % 977 = 103 MiB.
    p.private_working_set = (i * 7919u % 977u) * 1024u * 1024u;
    p.cpu = static_cast<float>(i % 17) * 0.37f;
    p.io_rate = i * 13.0;
    p.has_window = i % 9 == 0;
    // Only every 25th process listens on a port, so i = 25 gets port 8025.
    if (i % 25 == 0) p.listening_ports = {static_cast<uint16_t>(8000 + i)};
  }
  return list;
}

void rows(benchmark::State& state, std::string_view query, SortState sort) {
  const auto list = five_hundred_processes();
  // Processes with i a multiple of 24 are named exactly "chrome" with this path, so the expanded
  // set matches them.
  const std::unordered_set<std::string> expanded = {expansion_key("chrome", "/usr/lib/chrome/chrome")};
  for (auto _ : state) {
    // The list and the expanded set are built before the loop, so each iteration times only
    // build_process_rows.
    auto built = build_process_rows(list, query, false, true, sort, expanded);
    benchmark::DoNotOptimize(built.data());
  }
}

void BM_ProcessRowsByCpu(benchmark::State& state) { rows(state, "", SortState{2, true}); }
void BM_ProcessRowsByName(benchmark::State& state) { rows(state, "", SortState{0, false}); }
// The query combines a word with an accented letter and two comparison terms, one of them with a
// comma as the decimal mark.
void BM_ProcessRowsFiltered(benchmark::State& state) { rows(state, "é mem>10 cpu>0,5", SortState{3, true}); }

BENCHMARK(BM_ProcessRowsByCpu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessRowsByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessRowsFiltered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
