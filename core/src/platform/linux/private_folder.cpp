#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "win/error_text.hpp"

namespace mardelion::platform {

bool only_owner_replaces_entries(int dir) noexcept {
  struct stat info {};
  if (::fstat(dir, &info) != 0 || (info.st_uid != ::geteuid() && info.st_uid != 0)) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

bool is_own_link_at(int dir, const char* name) noexcept {
  struct stat link {};
  return ::fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
         link.st_uid == ::geteuid() && only_owner_replaces_entries(dir);
}

int open_private_folder_at(int base, const char* name, bool follow_own_link) noexcept {
  if (::mkdirat(base, name, 0700) != 0 && errno != EEXIST) return -errno;
  // O_NOFOLLOW: a link planted in its place must not lead our files elsewhere. The user's own,
  // which no one else can swap, leads where the user chose.
  const bool follow = follow_own_link && is_own_link_at(base, name);
  const int fd = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // A link not followed reads as no folder (ENOTDIR): it says what it is.
    const int code = errno;
    struct stat entry {};
    if (!follow && ::fstatat(base, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) return -ELOOP;
    return -code;
  }
  struct stat info {};
  int code = 0;
  if (::fstat(fd, &info) != 0) code = errno;
  else if (info.st_uid != ::geteuid()) code = kForeignFolder;
  else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) code = errno;
  if (code == 0) return fd;
  ::close(fd);
  return -code;
}

FolderSteps folder_steps(const std::filesystem::path& path, size_t private_depth, bool make_missing,
                         unsigned made_mode) {
  namespace fs = std::filesystem;
  fs::path whole = path.empty() ? fs::path(".") : path.lexically_normal();
  if (!whole.has_filename() && whole.has_relative_path()) whole = whole.parent_path();
  std::vector<fs::path> parts;
  for (const auto& part : whole) parts.push_back(part);
  // Only names can be private steps: never the root, nor the "." of a relative path.
  size_t named = 0;
  for (auto it = parts.rbegin(); it != parts.rend() && *it != it->root_path() && *it != "." && *it != ".."; ++it) ++named;
  private_depth = std::min(private_depth, named);

  FolderSteps steps;
  steps.made_mode = made_mode;
  fs::path base;
  for (size_t i = 0; i + private_depth < parts.size(); ++i) {
    base /= parts[i];
    if (make_missing && base != base.root_path() && parts[i] != "." && parts[i] != "..") steps.made.push_back(base.string());
  }
  steps.base = base.empty() ? std::string(".") : base.string();
  for (size_t i = parts.size() - private_depth; i < parts.size(); ++i) steps.private_names.push_back(parts[i].string());
  return steps;
}

int open_folder_steps(const FolderSteps& steps) noexcept {
  for (const auto& folder : steps.made) {
    if (::mkdir(folder.c_str(), steps.made_mode) != 0 && errno != EEXIST) return -errno;
  }
  int fd = ::open(steps.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  for (size_t i = 0; i < steps.private_names.size(); ++i) {
    const bool last = i + 1 == steps.private_names.size();
    const int inner = open_private_folder_at(fd, steps.private_names[i].c_str(), last && steps.last_may_be_own_link);
    ::close(fd);
    if (inner < 0) return inner;
    fd = inner;
  }
  return fd;
}

void descriptor_path(int fd, char (&out)[32]) noexcept {
  constexpr char kPrefix[] = "/proc/self/fd/";
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  const auto end = std::to_chars(out + sizeof kPrefix - 1, out + sizeof out - 1, fd).ptr;
  *end = '\0';
}

std::string private_folder_error(const std::filesystem::path& folder, int code) {
  if (code == kForeignFolder) return fmt::format("le dossier {} appartient à un autre utilisateur", folder.string());
  // ELOOP: a link in the folder's place, not followed (open_private_folder_at). Said plainly,
  // since the system's own text speaks of too many levels of links; its code stays, as for
  // every failed file operation.
  if (code == ELOOP)
    return fmt::format("le dossier {} n'est pas un dossier sûr : c'est un lien symbolique, qui n'est pas suivi (os error {})",
                       folder.string(), code);
  if (code == ENOTDIR)
    return fmt::format("le dossier {} n'est pas un dossier sûr : {}", folder.string(), os_error_text(code));
  return fmt::format("dossier {} : {}", folder.string(), os_error_text(code));
}

}  // namespace mardelion::platform
