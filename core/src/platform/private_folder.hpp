#pragma once
// Folders only their owner may reach: made with mode 0700 when missing, refused when they are
// a link, not a folder, or another user's. And the one way every writer of this program opens
// the folder it writes in, by descriptor, with the checks its place calls for.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/as_user.hpp"

namespace mardelion::platform {

// Whether the entries of the open folder `dir` can be replaced by this process's effective
// user (or root) alone: the folder is theirs, and no one else may write in it, or it is sticky
// (others may add entries there, but never remove or rename one of the user's).
bool only_owner_replaces_entries(int dir) noexcept;

// Whether `name` in the open folder `dir` is a symbolic link that this effective user made and
// that no one else can replace (only_owner_replaces_entries): a link the user keeps on purpose,
// which may be followed. One that another user made, or could swap, is never followed.
bool is_own_link_at(int dir, const char* name) noexcept;

// Opens the folder `name` inside the open folder `base` (AT_FDCWD: `name` is a path), making
// it with mode 0700 when missing. It must be a real folder of this process's effective user,
// checked on the open descriptor; a looser mode is brought back to 0700. A link in its place is
// refused, unless `follow_own_link` and it is the user's own (is_own_link_at): then the folder it
// leads to is checked the same way. Returns the descriptor, or minus the failure's code: an errno
// value (ELOOP for a link not followed), or kForeignFolder. System calls only, so it may run as
// user work.
inline constexpr int kForeignFolder = kOwnWorkCodes;
int open_private_folder_at(int base, const char* name, bool follow_own_link = false) noexcept;

// How a folder is reached, prepared before any user work (which may not allocate): the
// folders of `made` are made when missing (outermost first, with `made_mode`; the umask
// applies), `base` is opened by its path (links followed: users link their folders elsewhere),
// then each of `private_names` in turn inside the previous one with open_private_folder_at; the
// last one may be the user's own link when `last_may_be_own_link`.
struct FolderSteps {
  std::vector<std::string> made;
  unsigned made_mode = 0700;
  std::string base;
  std::vector<std::string> private_names;
  bool last_may_be_own_link = false;
};

// The steps to `path` (empty: the working folder) whose last `private_depth` components must
// be private folders; the folders above them are made when `make_missing`.
FolderSteps folder_steps(const std::filesystem::path& path, size_t private_depth, bool make_missing,
                         unsigned made_mode = 0700);

// The open folder, or minus the failure's code (as open_private_folder_at). System calls only.
int open_folder_steps(const FolderSteps& steps) noexcept;

// "/proc/self/fd/N", the path that names the open descriptor `fd` (a folder's files are reached
// through it, whatever the length of the folder's own path). No allocation: safe in user work.
void descriptor_path(int fd, char (&out)[32]) noexcept;

// The text of a failure code of open_private_folder_at for `folder`.
std::string private_folder_error(const std::filesystem::path& folder, int code);

}  // namespace mardelion::platform
