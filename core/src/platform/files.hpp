#pragma once
// Files and folders of the update stages and the desktop integration: reads with a size cap,
// writes that replace a file in one rename, folders only their owner may touch, and the
// ownership test of the system folders a program is installed in. Errors are the file layer's
// text, "message (os error N)".

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace mardelion::platform {

// The whole file (links followed), refused beyond `limit` bytes without reading the rest. Only
// a regular file is read: a pipe, a device or a folder is refused at once, without blocking.
Result<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit);

// The whole regular file `path` names, provided it belongs to `owner` and its last component is
// no link: how a copy running as root reads a file that a user handed it. Nothing else is ever
// opened, not even for a moment (a device keeps its side effects to itself).
Result<std::string> read_file_owned_by(const std::filesystem::path& path, std::size_t limit, uid_t owner);

// The size of the regular file a path names (links followed); a pipe, a device or a folder is
// refused like in read_bounded_file.
Result<uint64_t> file_size(const std::filesystem::path& path);

// Whether the folders missing on the way to a written file are made.
enum class MissingFolders { Refused, Made };

// Writes `bytes` as `path` with exactly `mode`: a new file of a fresh name in its folder (the
// one writer below), renamed over `path`; with MissingFolders::Made, the folders missing on the
// way are made first (the usual rights, the umask applying). Run as root, the folder is reached
// from "/" one component at a time without following any link, each folder on the way root's
// and such that no one else can replace what it holds (writable by root alone, or sticky), the
// folder itself writable by root alone; a missing one is made (0755) the same way. Anything else,
// a path with ".." too, is refused with "le dossier … n'est pas réservé à l'administrateur": a
// user who could change the way (a link in the user's folder, root started with the user's
// environment) would choose which of root's folders receives root's file, or swap what was
// checked.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                            MissingFolders missing = MissingFolders::Refused);

// The one way this program replaces a whole file, for every writer (user work included: system
// calls only). A new file under the first free name of `temp_names`, created exclusively in the
// open folder `dir` (nothing already there is ever opened, a link or a pipe no more than a
// file), filled, synced, then renamed over `name`; a failure removes it. With `exact_mode` the
// file gets `mode` whatever the umask. Returns 0 or an errno value.
int write_replacing_at(int dir, const std::vector<std::string>& temp_names, const char* name, std::string_view bytes,
                       unsigned mode, bool exact_mode) noexcept;

// Creates the first free name of `names` in the open folder `dir` as above: its descriptor, or
// minus the failure's code; `used` is the index of the name taken.
int create_exclusive_at(int dir, const std::vector<std::string>& names, unsigned mode, size_t& used) noexcept;

// Fresh names for a temporary file of this process, to be created exclusively one after the
// other until one is free. Short whatever the final name (a name has 255 bytes at most). Made
// before any user work, which may not allocate.
std::vector<std::string> temporary_names(size_t count = 8);

// Creates `path` and its missing parents; the folder itself must end up a real folder (not a
// link) owned by this process's effective user, with mode 0700. Run as root, its folder is
// reached as write_file_replacing reaches it, missing folders made.
Status ensure_private_folder(const std::filesystem::path& path);

// Writes every byte to an open file, through short writes and interruptions.
Status write_all(int fd, std::string_view bytes);
// The same as 0 or an errno value, with system calls only (safe in user work, as_user.hpp).
int write_all_code(int fd, std::string_view bytes) noexcept;

// Whether `path` is a real folder (not a link) owned by root and writable by no one else.
bool is_root_only_folder(const std::filesystem::path& path);

// The folder that holds `path`: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path);

// Whether `path` (absolute) is a folder that exists and is reached from "/" through folders of
// root's alone, as write_file_replacing reaches a folder, itself writable by root alone. A
// missing one is not, even where only root may make it: the system makes some later for a user
// (/run/user/<uid> at that user's login), and what root had been told to use would then be the
// user's. A path with ".." is not either: after a link it leads where the link does, whatever
// its text says.
bool only_root_reaches(const std::filesystem::path& path);

// Whether `path` (absolute) is a regular file of root's, writable by root alone, in a folder
// only_root_reaches; the file itself no link.
bool only_root_reaches_file(const std::filesystem::path& path);

// Whether a file exists at `path` (a broken link counts: something is there).
bool entry_exists(const std::filesystem::path& path);

// Removes a file; a missing one is an error like any other. Run as root, its folder is reached
// as write_file_replacing reaches it.
Status remove_file(const std::filesystem::path& path);

// Removes a folder and everything in it; links inside are removed, never followed.
Status remove_tree(const std::filesystem::path& path);

// The full path of the running program (/proc/self/exe).
Result<std::filesystem::path> own_executable();

}  // namespace mardelion::platform
