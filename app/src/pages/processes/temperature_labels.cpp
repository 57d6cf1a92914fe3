/*
 * Formats each graphics adapter's reported temperature as a whole-degree label, skipping adapters
 * that report none, in input order.
 */
#include "pages/processes/temperature_labels.hpp"

#include <fmt/format.h>

namespace mardelion {

std::vector<std::string> temperature_labels(std::span<const GpuInfo> gpus) {
  std::vector<std::string> labels;
  for (const auto& gpu : gpus)
    if (gpu.temperature) labels.push_back(fmt::format("{:.0f} °C", *gpu.temperature));
  return labels;
}

}  // namespace mardelion
