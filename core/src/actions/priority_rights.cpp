/*
 * Decides whether a priority or efficiency-mode change could later be undone, from CAP_SYS_NICE
 * and the process's RLIMIT_NICE. The overloads taking a target read its current nice value and get
 * the rights from a replaceable source, then hand both to the overloads that take the figures
 * directly.
 */
#include "actions/priority_rights.hpp"

#include "platform/process_control.hpp"

namespace mardelion {

NiceRights nice_rights_of(const ProcessTarget& target) {
  NiceRights rights;
  rights.capable = platform::has_nice_capability();
  // A limit that can't be read counts as 0, so without the capability the change is treated as
  // one-way.
  rights.nice_limit = platform::read_nice_limit(platform::SystemRoots{}, target.pid).value_or(0);
  return rights;
}

bool may_set_nice(const NiceRights& rights, int nice) {
  if (rights.capable) return true;
  // RLIMIT_NICE of n allows nice values down to 20 − n.
  const int64_t lowest = 20 - static_cast<int64_t>(rights.nice_limit > 40 ? 40 : rights.nice_limit);
  return nice >= lowest;
}

bool priority_change_is_one_way(const NiceRights& rights, int current_nice, PriorityLevel level) {
  const auto nice = nice_of(level);
  if (!nice || *nice <= current_nice) return false;  // not a lowering
  // Example: at nice 0, moving to a level of nice 10 with a limit of 0 gives a lowest of 20. Nice
  // 0 is then out of reach, so the change is one-way.
  return !may_set_nice(rights, current_nice);
}

bool efficiency_mode_is_one_way(const NiceRights& rights) {
  return !may_set_nice(rights, *nice_of(PriorityLevel::Normal));
}

bool priority_change_is_one_way(const ProcessTarget& target, PriorityLevel level, NiceRightsSource rights) {
  const auto current = platform::get_thread_nice(target.pid);
  if (!current) return false;
  return priority_change_is_one_way(rights(target), *current, level);
}

bool efficiency_mode_is_one_way(const ProcessTarget& target, NiceRightsSource rights) {
  return efficiency_mode_is_one_way(rights(target));
}

}  // namespace mardelion
