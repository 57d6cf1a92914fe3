/*
 * Builds the priority result text and the affinity boxes that the process submenus show.
 */
#include "pages/processes/process_menus.hpp"

#include <fmt/format.h>

namespace mardelion {

std::string priority_done_text(PriorityLevel level) { return fmt::format("Priorité : {}", priority_label(level)); }

std::vector<AffinityBox> affinity_boxes(uint64_t process_mask, uint64_t system_mask) {
  std::vector<AffinityBox> boxes;
  // Each of the 64 mask bits is one logical processor. With a system mask of 0b1011 and a process
  // mask of 0b0010, boxes 0, 1 and 3 appear and only box 1 is ticked.
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (system_mask & bit) boxes.push_back(AffinityBox{i, (process_mask & bit) != 0, fmt::format("Processeur logique {}", i)});
  }
  return boxes;
}

}  // namespace mardelion
