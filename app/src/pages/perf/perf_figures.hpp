#pragma once
// The texts and sizes of the Perf. page's category views: the figure rows of each record, the
// memory bar, the per-processor cards. Pure functions, no drawing.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "snapshot.hpp"

namespace mardelion {

// One figure: the label over its value.
struct Figure {
  std::string label;
  std::string value;
  friend bool operator==(const Figure&, const Figure&) = default;
};

std::vector<Figure> cpu_stats(const Snapshot& snapshot);
std::vector<Figure> memory_stats(const MemoryInfo& memory);
std::vector<Figure> disk_stats(const DiskInfo& disk);
std::vector<Figure> net_stats(const NetInterface& net);
std::vector<Figure> gpu_stats(const GpuInfo& gpu);

// total − available, or 0 when more is available than installed.
uint64_t memory_used(const MemoryInfo& memory);
// Share of the memory bar to colour, 0 to 1 (0 without memory).
float memory_bar_fraction(const MemoryInfo& memory);
// "Utilisée {} · disponible {}".
std::string memory_bar_tooltip(const MemoryInfo& memory);

// Per-processor cards per row: ⌊width / 150⌋ held between 2 and 8.
std::size_t cores_per_row(float available_width);
// "T{n} · {last:.0} %", last being the ring's newest value (0 when empty).
std::string core_card_label(std::size_t number, const std::deque<float>& ring);

// "Débit total · sommet de l'échelle : {}".
std::string network_graph_title(float top);

// "{:.0} %" of a percentage.
std::string whole_percent(float value);
// A clock in MHz as "{} GHz" with two decimals.
std::string ghz(double mhz);

}  // namespace mardelion
