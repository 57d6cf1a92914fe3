/*
 * Looks at a program folder in two ways. folder_stamp gives its device, inode and modification
 * time, so a change can be noticed. list_program_names returns the names of the entries that are
 * not folders, in readdir order. Any failure gives nullopt or an empty list.
 */
#include "platform/program_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mardelion::platform {

std::optional<FolderStamp> folder_stamp(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  // Nanoseconds since the epoch: an mtime of 5 s and 250 ns gives 5'000'000'250.
  return FolderStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::vector<std::string> list_program_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  // On success the DIR owns fd and closedir releases it, so only a failed fdopendir needs the
  // explicit close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder_entry = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      // When the file system gives no type, fstatat decides without following symlinks, so a link
      // to a folder is listed like a file.
      folder_entry = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (!folder_entry) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace mardelion::platform
