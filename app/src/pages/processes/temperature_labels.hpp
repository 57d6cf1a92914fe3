#pragma once
// The graphics adapters' temperatures as the Processus tiles show them.

#include <span>
#include <string>
#include <vector>

#include "snapshot.hpp"

namespace mardelion {

// "{:.0f} °C" for each adapter that reports a temperature, in list order.
std::vector<std::string> temperature_labels(std::span<const GpuInfo> gpus);

}  // namespace mardelion
