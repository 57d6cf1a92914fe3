#pragma once
// Which processes hold a file: those with the file among their open files or their mapped
// files, and the holders of a lock on it in the kernel's lock table. A process whose files
// could not be read is not passed over in silence: the answer counts it, so "no one holds
// it" is never said of processes that could not be examined.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_files.hpp"
#include "platform/roots.hpp"
#include "result.hpp"

namespace mardelion {

struct FileHolder {
  uint32_t pid = 0;
  std::string name;
  // When the process started (whole seconds after boot), so that ending it later cannot
  // reach a successor on the same PID; nothing when it could not be read.
  std::optional<uint64_t> started_secs;
  friend bool operator==(const FileHolder&, const FileHolder&) = default;
};

struct FileLockAnswer {
  std::vector<FileHolder> holders;  // by PID, each process once
  std::size_t unexamined = 0;       // processes whose files could not be read
  friend bool operator==(const FileLockAnswer&, const FileLockAnswer&) = default;
};

inline constexpr std::string_view kFolderNotFileText = "indiquez un fichier, pas un dossier";

// Whether a line of /proc/[pid]/maps maps `file` (device "maj:min" in hexadecimal, inode).
bool maps_line_is(std::string_view line, const platform::FileIdentity& file);
bool maps_include(std::string_view maps, const platform::FileIdentity& file);

// The PIDs holding a lock on `file` in a /proc/locks text; waiters ("->") hold nothing and
// locks without a visible owner (PID -1 or 0) are left out.
std::vector<uint32_t> lock_holders(std::string_view locks, const platform::FileIdentity& file);

// The file's metadata error ("… (os error N)") for a path that cannot be examined,
// kFolderNotFileText for a folder, else every holder.
Result<FileLockAnswer> who_locks_file(const std::string& path, const platform::SystemRoots& roots = {});

}  // namespace mardelion
