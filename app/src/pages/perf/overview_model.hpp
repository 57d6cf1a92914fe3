#pragma once
// What the "Tout en direct" view shows, as values: the four tiles with their top consumers, the
// heat map's layout and colours, the disk rows' geometry and texts. Pure functions, no drawing.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/history_model.hpp"
#include "pages/perf/perf_series.hpp"
#include "snapshot.hpp"
#include "theme/palette.hpp"

namespace mardelion {

struct OverviewTile {
  std::string caption;   // small line under the name
  std::string value;     // large figure, top right
  std::string note;      // small line under the figure
  GraphData graph;
  std::string name;
  theme::Rgb colour;
  std::string top_line;  // the three biggest consumers
};

// Process accessors and value texts of the top lines.
using ProcessMetric = double (*)(const ProcessInfo&);
using MetricText = std::string (*)(double);
double cpu_of_process(const ProcessInfo& p);
double memory_of_process(const ProcessInfo& p);
double connections_of_process(const ProcessInfo& p);
double gpu_of_process(const ProcessInfo& p);
std::string percent_text(double value);
std::string bytes_text(double value);
std::string connections_text(double value);

// Processes other than PID 0 whose metric is above 0 (NaN is not), in snapshot order.
std::vector<const ProcessInfo*> processes_with_metric(const std::vector<ProcessInfo>& processes, ProcessMetric metric);
// "{name} {value text}".
std::string top_item_text(const ProcessInfo& process, ProcessMetric metric, MetricText text);
// The three largest by metric (stable: ties keep snapshot order), joined with " · ".
std::string top_consumers_line(const Snapshot& snapshot, ProcessMetric metric, MetricText text);

// The adapter with the largest usage (float total order, the later one among equals); null
// without adapter.
const GpuInfo* busiest_gpu(const std::vector<GpuInfo>& gpus);

// The four tiles: Processeur, Mémoire, Réseau, Graphique.
std::array<OverviewTile, 4> overview_tiles(const Snapshot& snapshot, const HistoryModel& history, std::size_t window);

// Graph height of the tiles from the visible height: (h − 330) × 0.5 held between 90 and 220.
float overview_graph_height(float visible_height);
// Tile columns: 2 above 820 points of width, else 1.
std::size_t overview_columns(float available_width);

// The heat map of the logical processors.
struct HeatMapLayout {
  std::size_t columns = 0;  // cells per row
  std::size_t rows = 0;
  float cell_width = 0;     // never negative
};
inline constexpr float kHeatGap = 4;
inline constexpr float kHeatRowHeight = 34;
inline constexpr float kLeastHeatCell = 12;  // fewer cells a row below this width
HeatMapLayout heat_map_layout(std::size_t processors, float available_width);
// Left edge of cell j from the row's left edge.
float heat_cell_left(const HeatMapLayout& layout, std::size_t j);
// From the idle colour at 0 % to the busy colour at 90 % and above.
theme::Rgb heat_colour(float usage);
// Whether the cell shows its figure, and in which colour.
bool heat_shows_label(float cell_width);
theme::Rgb heat_label_colour(float usage);
// "Thread {} : {}".
std::string heat_tooltip(std::size_t number, float usage);
// "{} threads · plus la case est claire, plus le thread travaille".
std::string heat_map_title(std::size_t processors);

// One disk line of the overview, from its left edge x0 and width W.
struct DiskRowLayout {
  float split = 0;     // end of the name, start of the bar
  float bar_end = 0;
  float fill_end = 0;  // end of the coloured part; equal to split when nothing is coloured
  float figure_end = 0;  // end of the "{:.0} %" cell
  bool stacked = false;  // name, bar with figure, and details on three lines
};
inline constexpr float kWideDiskRow = 420;    // narrower rows are stacked
inline constexpr float kDiskFigureWidth = 70;
DiskRowLayout disk_row_layout(float x0, float width, float active);
// "   lecture {} · écriture {} · {} libres sur {}".
std::string disk_row_details(const DiskInfo& disk);

}  // namespace mardelion
