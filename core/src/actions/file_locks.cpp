/*
 * Finds which processes hold a file by comparing its device and inode with each process's open
 * files, then its mapped files, then the kernel lock table. who_locks_file runs a
 * ProcessFileReader over every PID and uses the line parsers here for maps and /proc/locks text.
 * It then sorts and deduplicates the PIDs before reading each one's name and start time. A process
 * whose files were refused is counted in unexamined instead of being left out in silence.
 */
#include "actions/file_locks.hpp"

#include <algorithm>

#include "platform/clock.hpp"
#include "platform/process_control.hpp"
#include "text/fields.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

// "08:01" or "fd:00:123456": hexadecimal major and minor, then (for locks) the inode.
bool parse_device(std::string_view text, uint32_t& major, uint32_t& minor) {
  // Example: "08:01" has its colon at index 2, giving major 0x08 and minor 0x01; a text without a
  // colon is rejected.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  return text::parse_number(text.substr(0, colon), major, 16) && text::parse_number(text.substr(colon + 1), minor, 16);
}

}  // namespace

bool maps_line_is(std::string_view line, const platform::FileIdentity& file) {
  // address range, permissions, offset, device, inode, path
  std::string_view field, device;
  // Skips the address range, permissions and offset fields, so device and inode are the fourth and
  // fifth fields; the path field is never read.
  for (int i = 0; i < 3; ++i)
    if (!text::next_field(line, field)) return false;
  if (!text::next_field(line, device) || !text::next_field(line, field)) return false;
  uint64_t inode = 0;
  uint32_t major = 0, minor = 0;
  // The inode is compared first, so most lines are rejected before the device is parsed.
  return text::parse_number(field, inode) && inode == file.inode && parse_device(device, major, minor) &&
         major == file.major && minor == file.minor;
}

bool maps_include(std::string_view maps, const platform::FileIdentity& file) {
  for (std::string_view line; text::next_line(maps, line);)
    if (maps_line_is(line, file)) return true;
  return false;
}

std::vector<uint32_t> lock_holders(std::string_view locks, const platform::FileIdentity& file) {
  std::vector<uint32_t> pids;
  for (std::string_view line; text::next_line(locks, line);) {
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::string_view field;
    if (!text::next_field(line, field)) continue;  // "1:"
    // The second field is the lock type; a "->" marks a waiting request, which holds nothing, so
    // the line is skipped.
    if (!text::next_field(line, field) || field == "->") continue;
    std::string_view pid_text, where;
    // Skips the two fields after the type, then takes the PID and the device:inode field.
    if (!text::next_field(line, field) || !text::next_field(line, field) || !text::next_field(line, pid_text) ||
        !text::next_field(line, where))
      continue;
    // The inode follows the last colon. Example: "08:01:5678" splits into device "08:01" and inode
    // 5678.
    const size_t last = where.rfind(':');
    uint32_t major = 0, minor = 0;
    uint64_t inode = 0;
    uint32_t pid = 0;
    // A PID of 0 or one that does not parse as a number drops the line, so no process is wrongly
    // named.
    if (last == std::string_view::npos || !parse_device(where.substr(0, last), major, minor) ||
        !text::parse_number(where.substr(last + 1), inode) || !text::parse_number(pid_text, pid) || pid == 0)
      continue;
    if (platform::FileIdentity{major, minor, inode} == file) pids.push_back(pid);
  }
  return pids;
}

Result<FileLockAnswer> who_locks_file(const std::string& path, const platform::SystemRoots& roots) {
  auto file = platform::identify_file(path);
  if (!file) return error(file.error());
  if (file->folder) return error(std::string(kFolderNotFileText));

  platform::ProcessFileReader reader(roots);
  std::vector<uint32_t> found;
  FileLockAnswer answer;
  for (const uint32_t pid : reader.pids()) {
    bool holds = false;
    platform::FilesRead read = reader.open_files_include(pid, *file, holds);
    // The maps are read only when the open files were read and did not include the file, which
    // saves a second read for processes already found.
    if (read == platform::FilesRead::Read && !holds) {
      std::string_view maps;
      read = reader.read_maps(pid, maps);
      holds = read == platform::FilesRead::Read && maps_include(maps, *file);
    }
    // A process counts as unexamined only when it was not found and its last read was refused.
    if (holds) found.push_back(pid);
    else if (read == platform::FilesRead::Refused) ++answer.unexamined;
  }
  if (const auto locks = reader.read_locks())
    for (const uint32_t pid : lock_holders(*locks, *file))
      if (reader.exists(pid)) found.push_back(pid);

  // A PID can come from both its files and the lock table; sorting and then unique leave each PID
  // once, in ascending order.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  const long ticks = platform::clock_ticks_per_second();
  for (const uint32_t pid : found) {
    FileHolder holder{pid, make_valid_utf8(reader.process_name(pid)), std::nullopt};
    if (const auto start = platform::read_start_ticks(roots, pid))
      holder.started_secs = *start / static_cast<uint64_t>(ticks < 1 ? 1 : ticks);
    answer.holders.push_back(std::move(holder));
  }
  return answer;
}

}  // namespace mardelion
