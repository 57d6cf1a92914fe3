/*
 * Lists the program names in three system folders below a root, listing a folder again only when
 * its stamp changes. Answers whether a name is among them, or whether a path lies in the system
 * tree. `is_system_name` finds nothing until `refresh` has run.
 */
#include "engine/analyser_programs.hpp"

#include <utility>

namespace mardelion {

SystemPrograms::SystemPrograms(std::filesystem::path root) {
  const char* const relative[] = {"usr/bin", "usr/sbin", "usr/lib/systemd"};
  for (size_t i = 0; i < folders_.size(); ++i) folders_[i].path = root / relative[i];
}

void SystemPrograms::refresh() {
  for (auto& folder : folders_) {
    auto stamp = platform::folder_stamp(folder.path);
    // A missing stamp always forces a new listing.
    if (stamp == folder.stamp && stamp) continue;
    folder.stamp = std::move(stamp);
    folder.names.clear();
    for (auto& name : platform::list_program_names(folder.path)) folder.names.insert(std::move(name));
  }
}

bool SystemPrograms::is_system_name(std::string_view name) const {
  if (name.empty()) return false;
  for (const auto& folder : folders_)
    if (folder.names.find(name) != folder.names.end()) return true;
  return false;
}

bool SystemPrograms::in_system_tree(std::string_view path) {
  // Checked before "/usr/", which would otherwise match it.
  if (path.starts_with("/usr/local/")) return false;
  for (const std::string_view top : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/"})
    if (path.starts_with(top)) return true;
  return false;
}

}  // namespace mardelion
