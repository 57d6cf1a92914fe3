#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {

namespace {

// The access control list as the kernel keeps it: a version, then entries of a tag, the
// permissions and an id, all little-endian.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr uint16_t kListUser = 0x02, kListGroupOwner = 0x04, kListGroup = 0x08, kListMask = 0x10;
constexpr uint16_t kListWrite = 0x02;
constexpr size_t kListHeader = 4, kListEntry = 8;

uint16_t read16(const unsigned char* at) noexcept { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t read32(const unsigned char* at) noexcept {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// Whether the access list on `fd` lets a user or group other than the owner and `own_group`
// write; nothing is the mode bits alone. A list that cannot be read whole counts as letting.
bool access_list_lets_others_write(int fd, const struct stat& info, gid_t own_group, bool& has_list) noexcept {
  unsigned char list[4096];
  const ssize_t size = ::fgetxattr(fd, kAccessList, list, sizeof list);
  has_list = size >= 0 || (errno != ENODATA && errno != ENOTSUP);
  if (size < 0) return has_list;
  if (size < static_cast<ssize_t>(kListHeader) || (static_cast<size_t>(size) - kListHeader) % kListEntry != 0) return true;
  uint16_t mask = 0x07;
  for (size_t at = kListHeader; at < static_cast<size_t>(size); at += kListEntry)
    if (read16(list + at) == kListMask) mask = read16(list + at + 2);
  for (size_t at = kListHeader; at < static_cast<size_t>(size); at += kListEntry) {
    const uint16_t tag = read16(list + at);
    if ((read16(list + at + 2) & mask & kListWrite) == 0) continue;
    const uint32_t id = read32(list + at + 4);
    if (tag == kListUser && id != info.st_uid) return true;
    if (tag == kListGroup && id != own_group) return true;
    if (tag == kListGroupOwner && info.st_gid != own_group) return true;
  }
  return false;
}

bool sticky(const struct stat& info) noexcept { return (info.st_mode & S_ISVTX) != 0; }

}  // namespace

gid_t own_group_for(const std::optional<UserAccount>& user) {
  const auto account = user ? user : user_account(::geteuid());
  if (!account) return kNoOwnGroup;
  return own_group(*account).value_or(kNoOwnGroup);
}

bool others_may_write(int fd, const struct stat& info, gid_t own_group) noexcept {
  if ((info.st_mode & S_IWOTH) != 0) return true;
  // With an access list, the group's bits are its mask: the list says who may write.
  bool has_list = false;
  if (access_list_lets_others_write(fd, info, own_group, has_list)) return true;
  return !has_list && (info.st_mode & S_IWGRP) != 0 && info.st_gid != own_group;
}

bool only_owner_replaces_entries(int dir, gid_t own_group) noexcept {
  struct stat info {};
  if (::fstat(dir, &info) != 0 || (info.st_uid != ::geteuid() && info.st_uid != 0)) return false;
  return sticky(info) || !others_may_write(dir, info, own_group);
}

int holder_refusal(int dir, gid_t own_group) noexcept {
  if (only_owner_replaces_entries(dir, own_group)) return 0;
  struct stat info {};
  if (::fstat(dir, &info) == 0 && info.st_uid != ::geteuid() && info.st_uid != 0) return kForeignHolder;
  return kOpenFolder;
}

bool entry_is_unswappable(int dir, const char* name, gid_t own_group) noexcept {
  struct stat info {};
  if (::fstat(dir, &info) != 0 || (info.st_uid != ::geteuid() && info.st_uid != 0)) return false;
  if (!others_may_write(dir, info, own_group)) return true;
  struct stat entry {};
  return sticky(info) && ::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && entry.st_uid == ::geteuid();
}

bool is_own_link_at(int dir, const char* name, gid_t own_group) noexcept {
  struct stat link {};
  return ::fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
         link.st_uid == ::geteuid() && entry_is_unswappable(dir, name, own_group);
}

bool extra_links_are_the_users(int fd, const struct stat& info, gid_t own_group, bool links_protected) noexcept {
  if (info.st_nlink <= 1) return true;
  return links_protected && !others_may_write(fd, info, own_group);
}

bool hard_links_protected() noexcept {
  char setting = '0';
  const int protection = ::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC);
  if (protection >= 0) {
    if (::read(protection, &setting, 1) != 1) setting = '0';
    ::close(protection);
  }
  return setting == '1';
}

int open_private_folder_at(int base, const char* name, bool follow_own_link, gid_t own_group) noexcept {
  // Nothing is made, nor trusted, where another user could swap it (in a sticky folder, the
  // user's own entry stays the user's).
  if (const int refused = holder_refusal(base, own_group); refused != 0) return -refused;
  if (::mkdirat(base, name, 0700) != 0 && errno != EEXIST) return -errno;
  if (!entry_is_unswappable(base, name, own_group)) return -kSwappableFolder;
  // O_NOFOLLOW: a link planted in its place must not lead our files elsewhere. The user's own,
  // which no one else can swap, leads where the user chose.
  const bool follow = follow_own_link && is_own_link_at(base, name, own_group);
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
                         unsigned made_mode, gid_t own_group) {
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
  steps.own_group = own_group;
  fs::path base;
  for (size_t i = 0; i + private_depth < parts.size(); ++i) {
    const fs::path holder = base.empty() ? fs::path(".") : base;
    base /= parts[i];
    if (make_missing && base != base.root_path() && parts[i] != "." && parts[i] != "..") {
      if (steps.made.empty()) steps.made_from = holder.string();
      steps.made.push_back(base.string());
    }
  }
  steps.base = base.empty() ? std::string(".") : base.string();
  // The base as an entry of its folder, where one of its own names it; then it is made, if at
  // all, only once that folder is checked.
  if (private_depth > 0 && base.has_filename() && base.filename() != "." && base.filename() != "..") {
    steps.base_parent = base.has_parent_path() ? base.parent_path().string() : std::string(".");
    steps.base_name = base.filename().string();
    if (!steps.made.empty() && steps.made.back() == base.string()) {
      steps.made.pop_back();
      steps.make_base = true;
    }
  }
  for (size_t i = parts.size() - private_depth; i < parts.size(); ++i) steps.private_names.push_back(parts[i].string());
  return steps;
}

namespace {

int make_folder(const char* path, unsigned mode) noexcept {
  return ::mkdir(path, mode) != 0 && errno != EEXIST ? errno : 0;
}

// The folder `steps.made[at]` on the way to private folders, made when missing only inside a
// folder whose entries another user cannot replace, at any depth: one made in a folder others
// may write in could be renamed and replaced, and everything below it with it.
int make_trusted_folder(const FolderSteps& steps, size_t at) noexcept {
  const char* path = steps.made[at].c_str();
  struct stat info {};
  if (::stat(path, &info) == 0) return 0;
  if (errno != ENOENT) return errno;
  const char* holder = at == 0 ? steps.made_from.c_str() : steps.made[at - 1].c_str();
  const int dir = ::open(holder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  int code = holder_refusal(dir, steps.own_group);
  if (code == 0 && ::mkdirat(dir, name, steps.made_mode) != 0 && errno != EEXIST) code = errno;
  ::close(dir);
  return code;
}

}  // namespace

// The base folder: by its path, or as an entry no one else can replace in its folder (a link
// there is followed only when it is the user's own). Nothing is made in a folder whose entries
// another user could replace.
int open_base(const FolderSteps& steps) noexcept {
  if (steps.base_name.empty()) {
    const int fd = ::open(steps.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  const int parent = ::open(steps.base_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -errno;
  const char* name = steps.base_name.c_str();
  int fd = -holder_refusal(parent, steps.own_group);
  if (fd == 0) {
    fd = -kSwappableFolder;
    if (steps.make_base && ::mkdirat(parent, name, steps.made_mode) != 0 && errno != EEXIST) {
      fd = -errno;
    } else if (entry_is_unswappable(parent, name, steps.own_group)) {
      struct stat entry {};
      const bool link = ::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
      if (link && !is_own_link_at(parent, name, steps.own_group)) fd = -kSwappableFolder;
      else fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
      if (fd == -1) fd = -errno;
    }
  }
  ::close(parent);
  return fd;
}

int open_folder_steps(const FolderSteps& steps, size_t* failed) noexcept {
  size_t at = 0;
  const auto fail = [&](int code) {
    if (failed) *failed = at;
    return code;
  };
  for (; at < steps.made.size(); ++at) {
    const int code = steps.private_names.empty() ? make_folder(steps.made[at].c_str(), steps.made_mode)
                                                 : make_trusted_folder(steps, at);
    if (code != 0) return fail(-code);
  }
  int fd = open_base(steps);
  if (fd < 0) return fail(fd);
  for (size_t i = 0; i < steps.private_names.size(); ++i) {
    ++at;
    const bool last = i + 1 == steps.private_names.size();
    const int inner =
        open_private_folder_at(fd, steps.private_names[i].c_str(), last && steps.last_may_be_own_link, steps.own_group);
    ::close(fd);
    if (inner < 0) return fail(inner);
    fd = inner;
  }
  return fd;
}

std::filesystem::path failed_folder(const FolderSteps& steps, size_t failed) {
  if (failed < steps.made.size()) return steps.made[failed];
  std::filesystem::path folder = steps.base;
  for (size_t i = 0; i + steps.made.size() < failed && i < steps.private_names.size(); ++i)
    folder /= steps.private_names[i];
  return folder;
}

int open_folder_steps(const FolderSteps& steps, UserWorkReply& reply) noexcept {
  size_t failed = 0;
  const int fd = open_folder_steps(steps, &failed);
  if (fd < 0) {
    const char told[2] = {kFolderFailed, static_cast<char>(std::min<size_t>(failed, 255))};
    (void)reply.send(std::string_view(told, sizeof told));
  }
  return fd;
}

std::optional<std::filesystem::path> failed_folder_told(const FolderSteps& steps, std::string_view bytes) {
  if (bytes.size() != 2 || bytes[0] != kFolderFailed) return std::nullopt;
  return failed_folder(steps, static_cast<unsigned char>(bytes[1]));
}

void descriptor_path(int fd, char (&out)[32]) noexcept {
  constexpr char kPrefix[] = "/proc/self/fd/";
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  const auto end = std::to_chars(out + sizeof kPrefix - 1, out + sizeof out - 1, fd).ptr;
  *end = '\0';
}

std::string private_folder_error(const std::filesystem::path& folder, int code) {
  if (code == kForeignFolder) return fmt::format("le dossier {} appartient à un autre utilisateur", folder.string());
  const std::string holder = folder_of(folder).string();
  if (code == kOpenFolder)
    return fmt::format("le dossier {} n'est pas un dossier sûr : un autre utilisateur peut y écrire, donc y remplacer {}",
                       holder, folder.string());
  if (code == kForeignHolder)
    return fmt::format("le dossier {} n'est pas un dossier sûr : il est à un autre utilisateur, qui peut y remplacer {}",
                       holder, folder.string());
  if (code == kSwappableFolder)
    return fmt::format("le dossier {} n'est pas un dossier sûr : un autre utilisateur peut le remplacer, "
                       "car il peut écrire dans le dossier qui le contient",
                       folder.string());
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
