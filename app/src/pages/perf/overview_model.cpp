/*
 * Computes, without drawing, what the live overview shows: the four tiles with their curves and
 * top-three consumer lines, and the geometry and colours of the processor heat map and the disk
 * rows. overview_tiles pairs each process accessor with a value text for top_consumers_line.
 * Accessors give NaN for unknown figures so the filter drops those processes. The layout helpers
 * clamp negative and NaN inputs rather than produce negative sizes.
 */
#include "pages/perf/overview_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "counter_math.hpp"
#include "pages/perf/perf_figures.hpp"
#include "theme/format.hpp"

namespace mardelion {

double cpu_of_process(const ProcessInfo& p) { return p.cpu; }
// An unknown figure is no number: processes_with_metric leaves the process out.
double memory_of_process(const ProcessInfo& p) {
  return p.private_working_set ? static_cast<double>(*p.private_working_set) : std::numeric_limits<double>::quiet_NaN();
}
double connections_of_process(const ProcessInfo& p) {
  return p.connections ? *p.connections : std::numeric_limits<double>::quiet_NaN();
}
double gpu_of_process(const ProcessInfo& p) { return p.gpu ? *p.gpu : std::numeric_limits<double>::quiet_NaN(); }

std::string percent_text(double value) { return format_percent(static_cast<float>(value)); }
std::string bytes_text(double value) { return format_bytes(saturate_u64(value)); }
std::string connections_text(double value) { return fmt::format("{:.0f} conn.", value); }

std::vector<const ProcessInfo*> processes_with_metric(const std::vector<ProcessInfo>& processes, ProcessMetric metric) {
  std::vector<const ProcessInfo*> out;
  for (const auto& p : processes)
    if (p.pid != 0 && metric(p) > 0) out.push_back(&p);
  return out;
}

std::string top_item_text(const ProcessInfo& process, ProcessMetric metric, MetricText text) {
  return fmt::format("{} {}", process.name, text(metric(process)));
}

std::string top_consumers_line(const Snapshot& snapshot, ProcessMetric metric, MetricText text) {
  auto candidates = processes_with_metric(snapshot.processes, metric);
  // Fewer than three candidates give a shorter line, and none gives an empty string.
  const std::size_t keep = std::min<std::size_t>(candidates.size(), 3);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                    [&](const ProcessInfo* a, const ProcessInfo* b) {
                      // std::strong_order gives doubles a total order, so the comparator stays a
                      // strict weak ordering; order > 0 puts larger values first.
                      const auto order = std::strong_order(metric(*a), metric(*b));
                      if (order != 0) return order > 0;
                      // The pointers all point into the same vector, so a lower address means an
                      // earlier process in the snapshot.
                      return a < b;  // equal metrics keep the snapshot's order
                    });
  std::string line;
  for (std::size_t i = 0; i < keep; ++i) {
    if (i > 0) line += " · ";
    line += top_item_text(*candidates[i], metric, text);
  }
  return line;
}

const GpuInfo* busiest_gpu(const std::vector<GpuInfo>& gpus) {
  const GpuInfo* best = nullptr;
  for (const auto& g : gpus)
    if (!best || std::strong_order(g.usage, best->usage) >= 0) best = &g;
  return best;
}

std::array<OverviewTile, 4> overview_tiles(const Snapshot& s, const HistoryModel& history, std::size_t window) {
  const uint64_t used = memory_used(s.memory);
  // A total of 0 gives 0 %. With 16 GiB total and 4 GiB available, used is 12 GiB and the figure
  // is 75.0.
  const double memory_percent =
      s.memory.total > 0 ? static_cast<double>(used) / static_cast<double>(s.memory.total) * 100.0 : 0.0;
  double received = 0, sent = 0;
  std::string interfaces;
  // Rates are summed across every interface, and the names are joined in snapshot order.
  for (const auto& n : s.nets) {
    received += n.receive;
    sent += n.send;
    if (!interfaces.empty()) interfaces += " · ";
    interfaces += n.name;
  }
  const GpuInfo* gpu = busiest_gpu(s.gpus);

  GraphData network = window_series(history, window, network_of_sample);
  // The network curve's scale top is recomputed from its own values rather than kept from
  // window_series.
  network.max = network_top(network.values);
  // Without an adapter there is no graphics figure: no curve rather than a line at 0.
  GraphData graphics = gpu ? window_series(history, window, gpu_of_sample) : GraphData{{}, window_points(window), 100};

  return {{
      {s.cpu.name, whole_percent(s.cpu.total), ghz(s.cpu.mhz),
       window_series(history, window, cpu_of_sample), "Processeur", theme::kProcessor,
       top_consumers_line(s, cpu_of_process, percent_text)},
      {fmt::format("{} installés", format_bytes(s.memory.total)), fmt::format("{:.0f} %", memory_percent),
       fmt::format("{} utilisés", format_bytes(used)), window_series(history, window, memory_of_sample), "Mémoire",
       theme::kMemory, top_consumers_line(s, memory_of_process, bytes_text)},
      {std::move(interfaces), format_bits_per_sec(received), fmt::format("envoi {}", format_bits_per_sec(sent)),
       std::move(network), "Réseau", theme::kNetwork, top_consumers_line(s, connections_of_process, connections_text)},
      {gpu ? gpu->name : std::string("Aucune carte détectée"), gpu ? whole_percent(gpu->usage) : "—",
       gpu && gpu->temperature ? fmt::format("{:.0f} °C", *gpu->temperature) : std::string(),
       std::move(graphics), "Graphique", theme::kGraphics,
       top_consumers_line(s, gpu_of_process, percent_text)},
  }};
}

float overview_graph_height(float visible_height) {
  // Visible 650 gives (650 − 330) × 0.5 = 160; 400 gives 35 and is raised to 90; 1000 gives 335
  // and is capped at 220.
  const float h = (visible_height - 330.0f) * 0.5f;
  if (!(h > 90.0f)) return 90.0f;  // NaN too
  return std::min(h, 220.0f);
}

std::size_t overview_columns(float available_width) { return available_width > 820.0f ? 2 : 1; }

HeatMapLayout heat_map_layout(std::size_t n, float available_width) {
  HeatMapLayout layout;
  if (n == 0) return layout;
  // Up to 16 processors use one row. Above that the count is halved, rounded up, and capped at 32:
  // 24 gives 12 columns, 17 gives 9, and 128 gives 32 across 4 rows.
  layout.columns = n <= 16 ? n : std::min<std::size_t>(n - n / 2, 32);
  // A narrow page takes more rows rather than cells too thin to point at.
  const float fit = std::floor((available_width + kHeatGap) / (kLeastHeatCell + kHeatGap));
  if (fit >= 1 && fit < static_cast<float>(layout.columns)) layout.columns = static_cast<std::size_t>(fit);
  // A width too small for one cell, or NaN, falls back to a single column.
  if (!(fit >= 1)) layout.columns = 1;
  // Ceiling division: 20 processors in 6 columns take 4 rows.
  layout.rows = (n + layout.columns - 1) / layout.columns;
  // Only columns − 1 gaps sit between cells, so cells fill the width exactly.
  const float w = (available_width - kHeatGap * static_cast<float>(layout.columns - 1)) / static_cast<float>(layout.columns);
  layout.cell_width = w > 0 ? w : 0;  // a narrow page gives empty cells, not negative ones
  return layout;
}

float heat_cell_left(const HeatMapLayout& layout, std::size_t j) {
  return static_cast<float>(j) * (layout.cell_width + kHeatGap);
}

theme::Rgb heat_colour(float usage) {
  constexpr theme::Rgb idle = theme::kSeparator;
  constexpr theme::Rgb busy = theme::kProcessor;
  // t runs from 0 to 1 over 0–90 %, so 45 % gives a colour halfway between idle and busy.
  float t = usage / 90.0f;
  if (!(t > 0)) t = 0;  // negative and NaN
  if (t > 1) t = 1;
  auto mix = [t](std::uint8_t a, std::uint8_t b) {
    // Adding 0.5 before trunc rounds each channel to the nearest integer, since both terms are
    // non-negative.
    const float v = std::trunc(static_cast<float>(a) * (1 - t) + static_cast<float>(b) * t + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return {mix(idle.r, busy.r), mix(idle.g, busy.g), mix(idle.b, busy.b)};
}

bool heat_shows_label(float cell_width) { return cell_width >= 20.0f; }

// Above 40 % the label switches from theme::kText to a fixed dark colour.
theme::Rgb heat_label_colour(float usage) { return usage > 40.0f ? theme::Rgb{6, 34, 44} : theme::kText; }

std::string heat_tooltip(std::size_t number, float usage) {
  return fmt::format("Thread {} : {}", number, format_percent(usage));
}

std::string heat_map_title(std::size_t processors) {
  return fmt::format("{} threads · plus la case est claire, plus le thread travaille", processors);
}

// A negative width counts as 0. Active time is clamped to 0–100 %, and a fill under one point
// collapses to split.
DiskRowLayout disk_row_layout(float x0, float width, float active) {
  const float w = width > 0 ? width : 0;
  DiskRowLayout row;
  if (w < kWideDiskRow) {
    // Narrow: the name and the details on lines of their own, the bar and its figure between.
    row.stacked = true;
    row.split = x0;
    // Narrow example: x0 = 0, w = 300 gives bar_end 230; at 50 % the fill ends at 115 and the
    // figure at 300.
    row.bar_end = x0 + std::max(w - kDiskFigureWidth, 0.0f);
    float part = active / 100.0f;
    if (!(part > 0)) part = 0;
    if (part > 1) part = 1;
    const float filled = part * (row.bar_end - row.split);
    row.fill_end = filled >= 1.0f ? row.split + filled : row.split;
    row.figure_end = x0 + w;
    return row;
  }
  // Wide example: x0 = 0, w = 1000 gives split 180, bar_end 530, fill end 355 at 50 %, figure_end
  // 600.
  row.split = x0 + std::max(0.18f * w, 120.0f);
  row.bar_end = row.split + 0.35f * w;
  float share = active / 100.0f;
  if (!(share > 0)) share = 0;
  if (share > 1) share = 1;
  const float fill = row.split + share * 0.35f * w;
  row.fill_end = fill - row.split >= 1.0f ? fill : row.split;
  row.figure_end = row.bar_end + 70.0f;
  return row;
}

std::string disk_row_details(const DiskInfo& d) {
  return fmt::format("   lecture {} · écriture {} · {} libres sur {}", format_bytes_per_sec(d.read),
                     format_bytes_per_sec(d.write), format_bytes(d.free), format_bytes(d.total));
}

}  // namespace mardelion
