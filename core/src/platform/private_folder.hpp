#pragma once
// Folders only their owner may reach: made with mode 0700 when missing, refused when they are
// a link, not a folder, or another user's. And the one way every writer of this program opens
// the folder it writes in, by descriptor, with the checks its place calls for.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/as_user.hpp"
#include "platform/user_account.hpp"

namespace mardelion::platform {

// The user's private group, where the system shows no one else in it (own_group in
// user_account.hpp): its write is the user's own. kNoOwnGroup: every group's write is someone
// else's.
inline constexpr gid_t kNoOwnGroup = static_cast<gid_t>(-1);
gid_t own_group_for(const std::optional<UserAccount>& user);

// Whether someone other than the owner may write in what `fd` is open on (`info` its status): the
// others' write bit, the group's unless it is `own_group`, and the entries of an access control
// list naming another user or group. System calls only.
bool others_may_write(int fd, const struct stat& info, gid_t own_group) noexcept;

// Whether the entries of the open folder `dir` can be replaced by this process's effective
// user (or root) alone: the folder is theirs, and no one else may write in it, or it is sticky
// (others may add entries there, but never remove or rename one of the user's).
bool only_owner_replaces_entries(int dir, gid_t own_group) noexcept;

// Why nothing may be made or trusted in the open folder `dir`: 0 when its entries only this
// user (or root) replaces (only_owner_replaces_entries), kForeignHolder when it is another
// user's, else kOpenFolder (others may write in it).
int holder_refusal(int dir, gid_t own_group) noexcept;

// Whether no one but this effective user (or root) can replace the entry `name` of the open
// folder `dir`: the folder's entries only its owner replaces, and in a sticky folder open to
// others the entry is the user's.
bool entry_is_unswappable(int dir, const char* name, gid_t own_group) noexcept;

// Whether `name` in the open folder `dir` is a symbolic link that this effective user made and
// that no one else can replace (entry_is_unswappable): a link the user keeps on purpose, which
// may be followed. One that another user made, or could swap, is never followed.
bool is_own_link_at(int dir, const char* name, gid_t own_group) noexcept;

// Whether a file of several links (st_nlink above 1) may be trusted: no other user can have made
// one of its other names. With the kernel's protection of hard links (`links_protected`), only
// who may write the file can link it; without it, anyone who can read its folder.
bool extra_links_are_the_users(int fd, const struct stat& info, gid_t own_group, bool links_protected) noexcept;

// Whether the kernel protects hard links (/proc/sys/fs/protected_hardlinks is 1). System calls only.
bool hard_links_protected() noexcept;

// Opens the folder `name` inside the open folder `base`, making it with mode 0700 when missing.
// Nothing is made or opened in a `base` whose entries another user could replace
// (holder_refusal: kOpenFolder, kForeignHolder), nor where that user could replace `name` itself
// (entry_is_unswappable: kSwappableFolder). It must be a real folder of this process's effective
// user, checked on the open descriptor (kForeignFolder); a looser mode is brought back to 0700. A
// link in its place is refused, unless `follow_own_link` and it is the user's own
// (is_own_link_at): then the folder it leads to is checked the same way. Returns the descriptor,
// or minus the failure's code: an errno value (ELOOP for a link not followed), kForeignFolder,
// kSwappableFolder, kOpenFolder or kForeignHolder. System calls only, so it may run as user work.
inline constexpr int kForeignFolder = kOwnWorkCodes;
inline constexpr int kSwappableFolder = kOwnWorkCodes + 50;
inline constexpr int kOpenFolder = kOwnWorkCodes + 51;
inline constexpr int kForeignHolder = kOwnWorkCodes + 52;
int open_private_folder_at(int base, const char* name, bool follow_own_link, gid_t own_group) noexcept;

// How a folder is reached, prepared before any user work (which may not allocate): the
// folders of `made` are made when missing (outermost first, with `made_mode`; the umask
// applies; on the way to private folders, only inside a folder that holder_refusal accepts,
// `made_from` holding the first), `base` is opened (links followed: users link their folders elsewhere), then each of
// `private_names` in turn inside the previous one with open_private_folder_at; the last one may
// be the user's own link when `last_may_be_own_link`. When there are private names, the base
// itself is the entry `base_name` of the folder `base_parent`, opened by its path: the trust in
// the private folders starts there. It is neither made (when `make_base`) nor opened in a folder
// whose entries another user could replace (kOpenFolder), and must be an entry no one else can
// replace (entry_is_unswappable: kSwappableFolder). `own_group` is the user's group of its own,
// if any.
struct FolderSteps {
  std::vector<std::string> made;
  std::string made_from;  // the folder that holds made[0]
  unsigned made_mode = 0700;
  std::string base;
  std::string base_parent;
  std::string base_name;  // empty: the base is opened by its path alone
  bool make_base = false;  // with a base_name: made in base_parent when missing
  std::vector<std::string> private_names;
  bool last_may_be_own_link = false;
  gid_t own_group = kNoOwnGroup;
};

// The steps to `path` (empty: the working folder) whose last `private_depth` components must
// be private folders; the folders above them are made when `make_missing`.
FolderSteps folder_steps(const std::filesystem::path& path, size_t private_depth, bool make_missing,
                         unsigned made_mode = 0700, gid_t own_group = kNoOwnGroup);

// The open folder, or minus the failure's code (as open_private_folder_at); `failed` then tells
// which folder the failure concerns (failed_folder). System calls only.
int open_folder_steps(const FolderSteps& steps, size_t* failed = nullptr) noexcept;

// The folder of `steps` at `failed`: one of `made`, the base, or one of the private folders,
// counted in that order.
std::filesystem::path failed_folder(const FolderSteps& steps, size_t failed);

// open_folder_steps for user work: a failure is told to the caller first, as the bytes
// kFolderFailed and `failed`, so that its text names the folder (failed_folder_told).
int open_folder_steps(const FolderSteps& steps, UserWorkReply& reply) noexcept;
inline constexpr char kFolderFailed = 'D';

// The folder whose failure a work's answer `bytes` tells (open_folder_steps above); nothing when
// the work got past its folder.
std::optional<std::filesystem::path> failed_folder_told(const FolderSteps& steps, std::string_view bytes);

// "/proc/self/fd/N", the path that names the open descriptor `fd` (a folder's files are reached
// through it, whatever the length of the folder's own path). No allocation: safe in user work.
void descriptor_path(int fd, char (&out)[32]) noexcept;

// The text of a failure code of open_private_folder_at for `folder`. For kOpenFolder and
// kForeignHolder the folder named at fault is the one that holds `folder`.
std::string private_folder_error(const std::filesystem::path& folder, int code);

}  // namespace mardelion::platform
