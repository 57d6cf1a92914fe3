#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "win/error_text.hpp"

namespace mardelion::platform {

int open_private_folder_at(int base, const char* name) noexcept {
  if (::mkdirat(base, name, 0700) != 0 && errno != EEXIST) return -errno;
  // O_NOFOLLOW: a link planted in its place must not lead our files elsewhere.
  const int fd = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat info {};
  int code = 0;
  if (::fstat(fd, &info) != 0) code = errno;
  else if (info.st_uid != ::geteuid()) code = kForeignFolder;
  else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) code = errno;
  if (code == 0) return fd;
  ::close(fd);
  return -code;
}

void descriptor_path(int fd, char (&out)[32]) noexcept {
  constexpr char kPrefix[] = "/proc/self/fd/";
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  const auto end = std::to_chars(out + sizeof kPrefix - 1, out + sizeof out - 1, fd).ptr;
  *end = '\0';
}

std::string private_folder_error(const std::filesystem::path& folder, int code) {
  if (code == kForeignFolder) return fmt::format("le dossier {} appartient à un autre utilisateur", folder.string());
  if (code == ELOOP || code == ENOTDIR)
    return fmt::format("le dossier {} n'est pas un dossier sûr : {}", folder.string(), os_error_text(code));
  return fmt::format("dossier {} : {}", folder.string(), os_error_text(code));
}

}  // namespace mardelion::platform
