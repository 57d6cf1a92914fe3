#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <unordered_set>

#include "actions/process_actions.hpp"

namespace mardelion {
namespace {

class SystemTreeMembers final : public TreeMembers {
 public:
  Result<Located> locate(const ProcessTarget& target) override { return locate_target(target); }
  Result<bool> kill(Located& member) override { return platform::send_signal(member.pidfd, SIGKILL); }
};

}  // namespace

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

Result<size_t> terminate_tree(const Snapshot& snapshot, uint32_t root) {
  SystemTreeMembers members;
  return terminate_tree(snapshot, root, members);
}

Result<size_t> terminate_tree(const Snapshot& snapshot, uint32_t root, TreeMembers& members) {
  const auto tree = process_tree(snapshot.processes, root);
  // Where each member stands before the first signal. A member that then ends on its own
  // while the tree is being ended (a shell exits once its children are killed, and waits as
  // a zombie for its parent) has ended as asked: it counts as ended, the root included.
  std::vector<ProcessTarget> targets;
  std::vector<Result<Located>> before;
  before.reserve(tree.size());
  for (const uint32_t pid : tree) {
    // Every member of the tree, the root included, must still be the process the snapshot
    // listed; one that left the list is no longer known to be it.
    auto target = find_target(snapshot, pid);
    targets.push_back(target ? *target : ProcessTarget{pid, std::nullopt});
    if (!target) {
      before.emplace_back(Error{target.error()});
      continue;
    }
    auto member = members.locate(*target);
    // Only what it was matters here; its descriptor is opened again at its turn, so a large
    // tree never holds one per member.
    if (member) member->pidfd = platform::Pidfd();
    before.push_back(std::move(member));
  }

  std::string failures;
  const auto fail = [&](uint32_t pid, const std::string& text) {
    if (!failures.empty()) failures += " · ";
    failures += fmt::format("PID {} : {}", pid, text);
  };
  for (size_t i = 0; i < tree.size(); ++i) {
    const uint32_t pid = tree[i];
    if (!before[i]) {
      fail(pid, before[i].error());
      continue;
    }
    switch (before[i]->standing) {
      case Standing::Gone: fail(pid, not_running_text(*before[i])); continue;
      // A zombie below the root has ended already; the end of its parent, in the tree too,
      // hands it to a process that collects it. A root that was one before anything was
      // signalled is not ended by this: its parent keeps it.
      case Standing::Zombie:
        if (pid == root) fail(pid, not_running_text(*before[i]));
        continue;
      case Standing::Running: break;
    }
    auto member = members.locate(targets[i]);
    if (!member) {
      fail(pid, member.error());
      continue;
    }
    if (member->standing != Standing::Running) continue;  // it ended on its own meanwhile
    const auto killed = members.kill(*member);
    if (!killed) fail(pid, killed.error());  // false: it had gone by its signal, ended too
  }
  if (!failures.empty()) return error(std::move(failures));
  return tree.size();
}

}  // namespace mardelion
