// CPU cost of one ImGui frame of the widget kit, without a window: a sorted table of 60
// visible rows of 8 columns (the Processus page's shape) and four 600-point graphs; and the
// number texts those frames format by the thousand.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "headless_ui.hpp"
#include "theme/format.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/graph.hpp"
#include "widgets/table.hpp"

namespace {

using namespace mardelion;
using bench::HeadlessUi;

// Eight columns; the third field is set only on the six value columns, PID through GPU.
constexpr ui::ColumnSpec kColumns[] = {
    {"NOM", 0},          {"PID", 70, true},     {"CPU", 80, true},    {"MÉMOIRE", 100, true},
    {"DISQUE", 100, true}, {"RÉSEAU", 100, true}, {"GPU", 70, true},  {"UTILISATEUR", 140},
};

// The headless context and its font atlas are made once, outside the timed loop. Each iteration
// then times one whole frame, from NewFrame through Render.
void BM_ProcessTableFrame(benchmark::State& state) {
  HeadlessUi ui;
  // Sorts on column index 2, which is "CPU" in kColumns.
  ui::SortState sort{2, true};
  std::vector<std::string> names;
  // The 60 names are formatted once, before the loop. The number texts below are formatted again
  // on every frame.
  for (int i = 0; i < 60; ++i) names.push_back(fmt::format("programme-avec-un-nom-assez-long-{}.exe", i));
  for (auto _ : state) {
    ui.frame([&] {
      ui::table_header(kColumns, sort);
      for (int i = 0; i < 60; ++i) {
        // Row IDs run from 1000 to 1059 with a height of 26. Only row 3 passes true as the fourth
        // argument.
        const auto row = ui::table_row(kColumns, static_cast<std::uint64_t>(1000 + i), 26, i == 3, false);
        const ImU32 text = theme::kText.u32();
        ui::cell_text_13(row.cells[0], false, names[static_cast<std::size_t>(i)], text);
        ui::cell_text_13(row.cells[1], true, fmt::format("{}", 1000 + i), text);
        ui::cell_text_13(row.cells[2], true, format_percent(static_cast<float>(i) * 0.7f), text);
        // Byte counts grow by 13,000,000 per row, so row 10 shows 130,000,000 bytes.
        ui::cell_text_13(row.cells[3], true, format_bytes(static_cast<std::uint64_t>(i) * 13'000'000), text);
        ui::cell_text_13(row.cells[4], true, format_bytes_per_sec(i * 10'000.0), text);
        ui::cell_text_13(row.cells[5], true, format_bits_per_sec(i * 1'000.0), text);
        ui::cell_text_13(row.cells[6], true, format_percent(0.0f), text);
        ui::cell_text_13(row.cells[7], false, "utilisateur", text);
      }
    });
  }
}
BENCHMARK(BM_ProcessTableFrame)->Unit(benchmark::kMicrosecond);

void BM_FourGraphsFrame(benchmark::State& state) {
  HeadlessUi ui;
  std::vector<float> values(600);
  // Values step by 37 modulo 100, a zigzag between 0 and 99; for example, i = 3 gives 11.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 37) % 100);
  for (auto _ : state) {
    ui.frame([&] {
      for (int g = 0; g < 4; ++g) ui::graph_widget(140, values, 600, 100, theme::kAccent.u32());
    });
  }
}
BENCHMARK(BM_FourGraphsFrame)->Unit(benchmark::kMicrosecond);

void BM_FormatBytes(benchmark::State& state) {
  // The byte count grows by 4097 on each call, so every call formats a different value.
  std::uint64_t bytes = 123'456'789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_bytes(bytes));
    bytes += 4097;
  }
}
// No unit is set, so results are in nanoseconds, the library's default.
BENCHMARK(BM_FormatBytes);

}  // namespace

BENCHMARK_MAIN();
