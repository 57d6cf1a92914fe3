#include <algorithm>
#include <unordered_set>

#include "actions/process_actions.hpp"

namespace mardelion {

std::vector<uint32_t> process_tree(std::span<const ProcessInfo> processes, uint32_t root) {
  std::vector<uint32_t> result;
  std::unordered_set<uint32_t> visited;
  std::vector<uint32_t> stack{root};
  while (!stack.empty()) {
    const uint32_t pid = stack.back();
    stack.pop_back();
    if (!visited.insert(pid).second) continue;
    result.push_back(pid);
    const auto parent = std::find_if(processes.begin(), processes.end(), [pid](const ProcessInfo& p) { return p.pid == pid; });
    if (parent == processes.end()) continue;
    for (const auto& child : processes)
      if (child.parent_pid == pid && !is_system_process(child) && child.age_secs <= parent->age_secs)
        stack.push_back(child.pid);
  }
  std::reverse(result.begin(), result.end());
  return result;
}

}  // namespace mardelion
