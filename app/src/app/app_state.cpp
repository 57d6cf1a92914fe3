/*
 * Keeps one processor-percentage ring per live process id: each snapshot appends to its pid's
 * ring, then rings of ids absent from that snapshot are erased.
 */
#include "app/app_state.hpp"

#include <unordered_set>

namespace mardelion {

void update_process_cpu_history(ProcessCpuHistory& history, const Snapshot& snapshot) {
  std::unordered_set<uint32_t> present;
  present.reserve(snapshot.processes.size());
  for (const auto& process : snapshot.processes) {
    present.insert(process.pid);
    history.rings[process.pid].push(process.cpu);
  }
  std::erase_if(history.rings, [&](const auto& entry) { return !present.contains(entry.first); });
}

}  // namespace mardelion
