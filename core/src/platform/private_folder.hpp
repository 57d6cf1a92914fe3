#pragma once
// Folders only their owner may reach: made with mode 0700 when missing, refused when they are
// a link, not a folder, or another user's.

#include <filesystem>
#include <string>

#include "platform/as_user.hpp"

namespace mardelion::platform {

// Opens the folder `name` inside the open folder `base` (AT_FDCWD: `name` is a path), making
// it with mode 0700 when missing. It must be a real folder (not a link) of this process's
// effective user, checked on the open descriptor; a looser mode is brought back to 0700.
// Returns the descriptor, or minus the failure's code: an errno value, or kForeignFolder.
// System calls only, so it may run as user work.
inline constexpr int kForeignFolder = kOwnWorkCodes;
int open_private_folder_at(int base, const char* name) noexcept;

// "/proc/self/fd/N", the path that names the open descriptor `fd` (a folder's files are reached
// through it, whatever the length of the folder's own path). No allocation: safe in user work.
void descriptor_path(int fd, char (&out)[32]) noexcept;

// The text of a failure code of open_private_folder_at for `folder`.
std::string private_folder_error(const std::filesystem::path& folder, int code);

}  // namespace mardelion::platform
