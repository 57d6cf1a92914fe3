#pragma once
// Processes that have ended and wait for their parent to collect them (zombies). The main
// thread's state alone does not tell: a live process whose main thread exited also reads 'Z'
// in /proc/[pid]/stat while its other threads run. A process has ended only when every thread
// of its task folder is a zombie.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/roots.hpp"

namespace mardelion {

// Whether every thread in the task folder of the process folder open as `pid_dir` is a
// zombie; false when that folder can't be read or lists no thread. The buffers are reused.
bool every_thread_ended(int pid_dir, std::vector<char>& dirents, std::string& buffer);

struct Zombie {
  std::string name;          // as the process list names it, valid UTF-8
  uint32_t parent_pid = 0;   // the process that has not collected it
  std::string parent_name;   // empty when the parent can't be read
};

// The process `pid` when it is a zombie; none when it runs, or is gone.
std::optional<Zombie> find_zombie(const platform::SystemRoots& roots, uint32_t pid);

}  // namespace mardelion
