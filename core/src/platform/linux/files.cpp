#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/owned_fd.hpp"
#include "platform/private_folder.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {

Error os_error() { return error(os_error_text(errno)); }

Error not_regular(const std::filesystem::path& path) {
  return error(fmt::format("{} n'est pas un fichier ordinaire", path.string()));
}

// Whether root alone may change the folder `info` describes, for reaching what it holds: root's,
// and writable by root alone; one on the way may instead be sticky (others may add entries
// there, never swap root's).
bool roots_alone(const struct stat& info, bool on_the_way) {
  const bool only_root_writes = (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return info.st_uid == 0 && (only_root_writes || (on_the_way && (info.st_mode & S_ISVTX) != 0));
}

// The names of an absolute path from "/", as the kernel walks them; nothing when one is "..".
// The path's text is not normalised: after a link, ".." leads where the link leads, not back
// where the text came from ("/tmp/<a user's link>/../../root" may be a folder of that user's).
// A way with ".." is therefore never taken as root's alone.
std::optional<std::vector<std::string>> names_from_root(const std::filesystem::path& whole) {
  std::vector<std::string> names;
  for (const auto& part : whole.relative_path()) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") names.push_back(part.string());
  }
  return names;
}

// The folder of a file root writes or removes, reached from "/" one component at a time, never
// through a link, each folder root's and such that no one else can replace what it holds
// (writable by root alone, or sticky: others may add entries there, never swap root's); the
// folder itself writable by root alone. Missing folders are made on the way when asked.
Result<OwnedFd> open_root_way(const std::filesystem::path& folder, MissingFolders missing) {
  const Error refused = error(fmt::format("le dossier {} n'est pas réservé à l'administrateur", folder.string()));
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(folder, ec);
  if (ec) return error(os_error_text(ec.value()));
  const auto names = names_from_root(whole);
  if (!names) return refused;
  OwnedFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os_error();
  for (size_t i = 0;; ++i) {
    const bool last = i == names->size();
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0) return os_error();
    if (!roots_alone(info, !last)) return refused;
    if (last) return dir;
    const char* name = (*names)[i].c_str();
    if (missing == MissingFolders::Made && ::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST) return os_error();
    OwnedFd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int code = errno;
      struct stat entry {};
      if (::fstatat(dir.get(), name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) return refused;
      return error(os_error_text(code));
    }
    dir = std::move(next);
  }
}

// The folder a file is written in or removed from: as root, by the way above; otherwise by its
// path (users link their folders elsewhere), its missing folders made when asked.
Result<OwnedFd> open_writable_folder(const std::filesystem::path& folder, MissingFolders missing) {
  if (::geteuid() == 0) return open_root_way(folder, missing);
  OwnedFd dir(missing == MissingFolders::Made ? open_folder_steps(folder_steps(folder, 0, true, 0777))
                                              : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return error(os_error_text(missing == MissingFolders::Made ? -dir.release() : errno));
  return dir;
}


// The rest of an open file, refused beyond `limit` bytes without reading further.
Result<std::string> read_to_end(int fd, std::size_t limit) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit)
      return error(fmt::format("fichier trop volumineux ({} octets au plus)", limit));
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

Result<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a named pipe planted where a file is expected must not wait for a writer.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return os_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error();
  if (!S_ISREG(info.st_mode)) return not_regular(path);
  return read_to_end(fd.get(), limit);
}

Result<std::string> read_file_owned_by(const std::filesystem::path& path, std::size_t limit, uid_t owner) {
  // O_PATH opens nothing yet: a device named here is never opened, and a last link is looked at,
  // not followed.
  OwnedFd handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (handle.get() < 0) return os_error();
  struct stat info {};
  if (::fstat(handle.get(), &info) != 0) return os_error();
  if (S_ISLNK(info.st_mode)) return error(fmt::format("{} est un lien symbolique : il n'est pas suivi", path.string()));
  if (!S_ISREG(info.st_mode)) return not_regular(path);
  if (info.st_uid != owner) return error(fmt::format("{} appartient à un autre utilisateur", path.string()));
  // Reopened through the descriptor: the very file that was checked, whatever the path names now.
  OwnedFd fd(::open(fmt::format("/proc/self/fd/{}", handle.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return os_error();
  return read_to_end(fd.get(), limit);
}

Result<uint64_t> file_size(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_error();
  // A pipe or a device has no size to compare; saying so beats a size mismatch.
  if (!S_ISREG(info.st_mode)) return not_regular(path);
  return static_cast<uint64_t>(info.st_size);
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                            MissingFolders missing) {
  if (!path.has_filename()) return error(os_error_text(EISDIR));
  auto dir = open_writable_folder(folder_of(path), missing);
  if (!dir) return error(dir.error());
  const int code = write_replacing_at(dir->get(), temporary_names(), path.filename().c_str(), bytes, mode, true);
  if (code != 0) return error(os_error_text(code));
  return ok_status();
}

int create_exclusive_at(int dir, const std::vector<std::string>& names, unsigned mode, size_t& used) noexcept {
  for (used = 0; used < names.size(); ++used) {
    const int fd = ::openat(dir, names[used].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

int write_replacing_at(int dir, const std::vector<std::string>& temp_names, const char* name, std::string_view bytes,
                       unsigned mode, bool exact_mode) noexcept {
  size_t used = 0;
  const int fd = create_exclusive_at(dir, temp_names, mode, used);
  if (fd < 0) return -fd;
  const char* temp = temp_names[used].c_str();
  int code = write_all_code(fd, bytes);
  if (code == 0 && exact_mode && ::fchmod(fd, mode) != 0) code = errno;
  // A write error that shows only now (a full disk, a quota) is still this file's failure.
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::renameat(dir, temp, dir, name) != 0) code = errno;
  if (code != 0) ::unlinkat(dir, temp, 0);
  return code;
}

std::vector<std::string> temporary_names(size_t count) {
  static std::atomic<unsigned> counter{0};
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(fmt::format(".mardelion-{}-{}.tmp", ::getpid(), counter.fetch_add(1)));
  return names;
}

Status ensure_private_folder(const std::filesystem::path& path) {
  // Root makes nothing, and follows no link, in a folder another user could change.
  if (::geteuid() == 0 && path.has_filename()) {
    auto parent = open_root_way(folder_of(path), MissingFolders::Made);
    if (!parent) return error(parent.error());
    OwnedFd fd(open_private_folder_at(parent->get(), path.filename().c_str(), false, kNoOwnGroup));
    if (fd.get() < 0) return error(private_folder_error(path, -fd.release()));
    return ok_status();
  }
  // The folders above are made with the usual rights, the umask applying.
  const FolderSteps steps = folder_steps(path, 1, true, 0777, own_group_for(std::nullopt));
  size_t failed = 0;
  OwnedFd fd(open_folder_steps(steps, &failed));
  if (fd.get() < 0) return error(private_folder_error(failed_folder(steps, failed), -fd.release()));
  return ok_status();
}

Status write_all(int fd, std::string_view bytes) {
  if (const int code = write_all_code(fd, bytes); code != 0) return error(os_error_text(code));
  return ok_status();
}

int write_all_code(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool is_root_only_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool only_root_reaches(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  const auto names = names_from_root(path);
  if (!names) return false;
  OwnedFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; dir.get() >= 0; ++i) {
    const bool last = i == names->size();
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0 || !roots_alone(info, !last)) return false;
    if (last) return true;
    dir = OwnedFd(::openat(dir.get(), (*names)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return false;
}

bool only_root_reaches_file(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty() || name == "." || name == ".." || !only_root_reaches(folder_of(path))) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && roots_alone(info, false);
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Status remove_file(const std::filesystem::path& path) {
  if (::geteuid() != 0) {
    if (::unlink(path.c_str()) != 0) return os_error();
    return ok_status();
  }
  if (!path.has_filename()) return error(os_error_text(EISDIR));
  auto dir = open_root_way(folder_of(path), MissingFolders::Refused);
  if (!dir) return error(dir.error());
  if (::unlinkat(dir->get(), path.filename().c_str(), 0) != 0) return os_error();
  return ok_status();
}

Status remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return error(os_error_text(ec.value()));
  return ok_status();
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return error(os_error_text(ec.value()));
  return path;
}

}  // namespace mardelion::platform
