#pragma once
// Small-file reads for /proc and /sys: one open, reads into a caller-owned buffer that is
// reused across calls, so the sampling hot path allocates nothing once warmed up.

#include <filesystem>
#include <optional>
#include <string>

namespace mardelion::platform {

// Reads the whole file at `dirfd`/`name` (openat; AT_FDCWD for a plain path) into `buffer`.
// Returns false when the file cannot be opened or read (a vanished process, a missing file).
bool read_file_at(int dirfd, const char* name, std::string& buffer);

// Convenience for cold paths: the whole file, or nothing.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace mardelion::platform
