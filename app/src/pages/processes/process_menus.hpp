#pragma once
// What the "Priorité", "Mode d'efficacité" and "Affinité" submenus offer and post, apart from
// drawing: the entries, their labels, the mask a ticked or unticked box asks for, the texts.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "actions/priority_level.hpp"

namespace mardelion {

// "Temps réel" first, "Basse" last.
inline constexpr std::array<PriorityLevel, kPriorityLevelCount> kPriorityMenuOrder = {
    PriorityLevel::Realtime,    PriorityLevel::High,        PriorityLevel::AboveNormal,
    PriorityLevel::Normal,      PriorityLevel::BelowNormal, PriorityLevel::Idle,
};

inline constexpr const char* kEfficiencyOnLabel = "Activer";
inline constexpr const char* kEfficiencyOffLabel = "Désactiver";
inline constexpr const char* kEfficiencyDoneText = "Mode d'efficacité mis à jour";
inline constexpr const char* kAffinityDoneText = "Affinité mise à jour";

// "Priorité : {}" with the level's label.
std::string priority_done_text(PriorityLevel level);

struct AffinityBox {
  int processor = 0;  // logical processor number
  bool ticked = false;
  std::string label;  // "Processeur logique {}"
};

// One box per processor the system offers, ticked where the process may run.
std::vector<AffinityBox> affinity_boxes(uint64_t process_mask, uint64_t system_mask);

// The mask a click on a box asks for: the process mask read this frame with that bit flipped.
constexpr uint64_t toggled_affinity(uint64_t process_mask, int processor) {
  return process_mask ^ (uint64_t{1} << processor);
}

}  // namespace mardelion
