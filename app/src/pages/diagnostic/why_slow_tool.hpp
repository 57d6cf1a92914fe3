#pragma once
// "Pourquoi mon PC rame ?": the average load of the processor, the memory, the disks and the
// graphics adapters over the last minute of history, and the programs that used the processor
// most in that time. Recomputed from the history every frame the card is open.

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/history_model.hpp"

namespace mardelion {

struct WhySlow {
  std::size_t seconds = 0;                                 // samples in the window (0 to 60)
  std::array<std::pair<const char*, float>, 4> averages;  // label, mean %
  std::vector<std::pair<std::string, float>> consumers;    // name, mean CPU %; largest first, at most 5
};

inline constexpr std::size_t kWhySlowWindow = 60;
inline constexpr std::size_t kWhySlowConsumers = 5;
inline constexpr float kWhySlowHigh = 80;  // an average above this is drawn in red

WhySlow why_slow(const HistoryModel& history);

// "Moyennes sur {} s", the four "{} : {:.0} %" lines, the heading and the consumer lines.
void why_slow_tool(const HistoryModel& history);

}  // namespace mardelion
