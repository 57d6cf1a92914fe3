#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "win/error_text.hpp"

namespace mardelion::platform {

Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& folder, uid_t owner) {
  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return error(os_error_text(errno));
  // O_NOFOLLOW: a link planted in a shared folder must not redirect our files elsewhere.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return error(fmt::format("le dossier {} n'est pas un dossier sûr : {}", folder.string(), os_error_text(errno)));
  }
  struct stat info {};
  Status checked = ok_status();
  // An elevated copy working for the invoking user makes the folder that user's.
  if (created && ::geteuid() == 0 && owner != 0) (void)::fchown(fd, owner, static_cast<gid_t>(-1));
  if (::fstat(fd, &info) != 0) {
    checked = error(os_error_text(errno));
  } else if (info.st_uid != owner) {
    checked = error(fmt::format("le dossier {} appartient à un autre utilisateur", folder.string()));
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    checked = error(os_error_text(errno));
  }
  ::close(fd);
  if (!checked) return error(checked.error());
  return folder;
}

}  // namespace mardelion::platform
