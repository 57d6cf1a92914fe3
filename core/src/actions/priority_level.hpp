#pragma once
// Process priority levels and their Linux form. The levels keep the order and the labels the
// process menu shows; each stands for one nice value applied to every thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace mardelion {

enum class PriorityLevel : uint8_t {
  Idle = 0,
  BelowNormal = 1,
  Normal = 2,
  AboveNormal = 3,
  High = 4,
  Realtime = 5,
  Unknown = 255,  // none of the six, or the priority could not be read
};

inline constexpr int kPriorityLevelCount = 6;

// The nice value of a level; nothing for Unknown or an index above 5.
constexpr std::optional<int> nice_of(PriorityLevel level) {
  switch (level) {
    case PriorityLevel::Idle: return 19;
    case PriorityLevel::BelowNormal: return 10;
    case PriorityLevel::Normal: return 0;
    case PriorityLevel::AboveNormal: return -5;
    case PriorityLevel::High: return -10;
    case PriorityLevel::Realtime: return -20;
    default: return std::nullopt;
  }
}

// Back from a thread's nice value: only the six values the levels set give a level.
constexpr PriorityLevel level_of_nice(int nice) {
  for (int i = 0; i < kPriorityLevelCount; ++i) {
    const auto level = static_cast<PriorityLevel>(i);
    if (nice_of(level) == nice) return level;
  }
  return PriorityLevel::Unknown;
}

// The label of the process menu; empty for Unknown.
constexpr std::string_view priority_label(PriorityLevel level) {
  switch (level) {
    case PriorityLevel::Idle: return "Basse";
    case PriorityLevel::BelowNormal: return "Inférieure à la normale";
    case PriorityLevel::Normal: return "Normale";
    case PriorityLevel::AboveNormal: return "Supérieure à la normale";
    case PriorityLevel::High: return "Haute";
    case PriorityLevel::Realtime: return "Temps réel";
    default: return {};
  }
}

}  // namespace mardelion
