#include "app/app_state.hpp"

#include <unordered_set>

namespace mardelion {

void update_process_cpu_history(ProcessCpuHistory& history, const Snapshot& snapshot) {
  std::unordered_set<uint32_t> present;
  present.reserve(snapshot.processes.size());
  for (const auto& process : snapshot.processes) {
    present.insert(process.pid);
    push_capped(history.rings[process.pid], process.cpu, ProcessCpuHistory::kCapacity);
  }
  std::erase_if(history.rings, [&](const auto& entry) { return !present.contains(entry.first); });
}

}  // namespace mardelion
