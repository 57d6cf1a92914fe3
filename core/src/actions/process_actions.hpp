#pragma once
// What the user can do to one process or thread: end it or its whole tree, suspend and resume
// it, change its priority, affinity and efficiency mode. Each call is blocking, keeps no
// state, and returns its value or a French error text.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "actions/priority_level.hpp"
#include "actions/process_target.hpp"
#include "process/zombie.hpp"
#include "result.hpp"
#include "snapshot.hpp"

namespace mardelion {

// Every action below acts only on a process that runs. A zombie has ended already: the error
// says so, and names the parent that has not collected it (the system would take the signal,
// the priority or the affinity and do nothing with it). Another user's process is refused by
// the system with its own text.

// Kills the process (SIGKILL, the one ending it cannot refuse).
Status terminate_process(const ProcessTarget& target);

// The PIDs of `root` and of its descendants within one process list, every process after all
// of its descendants and the root last. A child counts only when it is not older than its
// parent's record (an older one names a parent whose PID was reused) and it is not the system
// itself (the idle process, the process holding the kernel's threads).
std::vector<uint32_t> process_tree(std::span<const ProcessInfo> processes, uint32_t root);

// The two steps of ending a member of a tree: finding where it stands, and killing it (SIGKILL
// through its pidfd; true once killed, false when it had gone). The system's by default; tests
// put in their place a script of what the processes do meanwhile.
class TreeMembers {
 public:
  virtual ~TreeMembers() = default;
  virtual Result<Located> locate(const ProcessTarget& target) = 0;
  virtual Result<bool> kill(Located& member) = 0;
};

// Ends the tree of `root` within the snapshot's list, descendants first, going on after a
// failure. Returns the number ended, or one "PID {} : {}" line per failure joined by " · ".
// A zombie below the root counts as ended: ending its parent lets it be collected. So does a
// member, the root included, that ends on its own once the first signal has been sent; a root
// that was a zombie before it is reported as one, and a member gone before it as gone.
Result<size_t> terminate_tree(const Snapshot& snapshot, uint32_t root);
Result<size_t> terminate_tree(const Snapshot& snapshot, uint32_t root, TreeMembers& members);

// SIGSTOP / SIGCONT for the whole process. This program refuses to suspend itself.
Status set_process_suspended(const ProcessTarget& target, bool suspend);

// Holds one thread stopped, or lets it go. This program refuses to suspend its own threads.
Status set_thread_suspended(uint32_t tid, bool suspend);

// The same for a thread named by a finding about `process`: it acts only while the process is
// still the one that was seen (PID and start) and the thread is still one of its threads.
Status set_process_thread_suspended(const ProcessTarget& process, uint32_t tid, bool suspend);

// The level of the main thread's nice value; Unknown when it can't be read or is none of the six.
PriorityLevel get_priority(const ProcessTarget& target);

// Sets the level's nice value on every thread.
Status set_priority(const ProcessTarget& target, PriorityLevel level);

struct AffinityMasks {
  uint64_t process = 0;  // bit i: the process may run on logical processor i
  uint64_t system = 0;   // bit i: the system has logical processor i online
};

Result<AffinityMasks> get_affinity(const ProcessTarget& target);

// Sets `mask` on every thread as given; the system refuses an empty one.
Status set_affinity(const ProcessTarget& target, uint64_t mask);

// On: SCHED_IDLE then the Idle level on every thread. Off: SCHED_OTHER then Normal. When the
// policy can't be changed the priority is left alone.
Status set_efficiency_mode(const ProcessTarget& target, bool on);

}  // namespace mardelion
