#pragma once
// What the live tests read of the machine's own /proc/[pid]/stat files: the fields after the
// command name (which may hold blanks and parentheses of its own).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace mardelion::testing {

// The fields of a stat file after the command name: [0] the state (field 3), [1] the parent,
// [2] the process group, [6] the kernel's flags. Empty once the process has ended.
inline std::vector<std::string> stat_fields(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  // getline, not a stream buffer iterator: a read of a process that has just ended fails with
  // ESRCH, which the iterator throws and the stream only notes.
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Calls `visit(pid, fields)` for each process in /proc that is still there when read, with the
// fields above.
template <class Visit>
void for_each_process_stat(Visit&& visit) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> fields = stat_fields(entry.path() / "stat");
    if (fields.size() > 6) visit(static_cast<uint32_t>(std::stoul(name)), fields);
  }
}

}  // namespace mardelion::testing
