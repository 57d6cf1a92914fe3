#pragma once
// Whether a priority change could be taken back. Lowering a priority (a higher nice value) and
// efficiency mode (SCHED_IDLE) are always allowed, but going back up needs CAP_SYS_NICE or
// room within the process's RLIMIT_NICE: an ordinary user who lowers a priority usually cannot
// raise it again. Such a change is asked about first.

#include <cstdint>

#include "actions/priority_level.hpp"
#include "actions/process_target.hpp"

namespace mardelion {

struct NiceRights {
  bool capable = false;     // this program holds CAP_SYS_NICE
  uint64_t nice_limit = 0;  // the process's RLIMIT_NICE: nice values down to 20 − limit
};

// The rights this program has over the process now; none known when its limit can't be read.
NiceRights nice_rights_of(const ProcessTarget& target);

// Whether the process could be given the nice value `nice` again.
bool may_set_nice(const NiceRights& rights, int nice);

// Whether setting `level` on a process at `current_nice` lowers it beyond what could be undone.
bool priority_change_is_one_way(const NiceRights& rights, int current_nice, PriorityLevel level);

// Efficiency mode on leaves SCHED_IDLE and nice 19; switching it off asks for SCHED_OTHER and
// the Normal level (nice 0), which needs the same rights as raising a priority to 0.
bool efficiency_mode_is_one_way(const NiceRights& rights);

// The check as the menus make it: the process's current nice value and this program's rights.
// A process whose nice value can't be read is not asked about (the change will fail anyway).
using NiceRightsSource = NiceRights (*)(const ProcessTarget&);
bool priority_change_is_one_way(const ProcessTarget& target, PriorityLevel level, NiceRightsSource rights = nice_rights_of);
bool efficiency_mode_is_one_way(const ProcessTarget& target, NiceRightsSource rights = nice_rights_of);

}  // namespace mardelion
