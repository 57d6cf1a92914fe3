#pragma once
// The names in a folder of programs, and a cheap stamp that tells when to list it again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mardelion::platform {

// What changes when an entry is added to, removed from or renamed in a folder.
struct FolderStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modified_ns = 0;
  bool operator==(const FolderStamp&) const = default;
};

// Nothing when the folder cannot be reached.
std::optional<FolderStamp> folder_stamp(const std::filesystem::path& folder);

// The names of the entries that are not folders (files and links), in no order; empty when the
// folder cannot be read.
std::vector<std::string> list_program_names(const std::filesystem::path& folder);

}  // namespace mardelion::platform
