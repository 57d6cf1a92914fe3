#include "platform/temp_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/files.hpp"
#include "platform/linux/owned_fd.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {


std::filesystem::path folder_path() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  return base / fmt::format("mardelion-{}", ::getuid());
}

// Creates the folder when missing, opens it and checks it is the owner's; the files are then
// made through the open folder, so the folder cannot be swapped between the check and the write.
Result<int> open_private_folder(const std::filesystem::path& folder, uid_t owner) {
  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return error(os_error_text(errno));
  // O_NOFOLLOW: a link planted in a shared folder must not redirect our files elsewhere.
  OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int code = errno;
    return error(fmt::format("le dossier {} n'est pas un dossier sûr : {}", folder.string(), os_error_text(code)));
  }
  // An elevated copy working for the invoking user makes the folder that user's.
  if (created && ::geteuid() == 0 && owner != 0) (void)::fchown(fd.get(), owner, static_cast<gid_t>(-1));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return error(os_error_text(errno));
  if (info.st_uid != owner)
    return error(fmt::format("le dossier {} appartient à un autre utilisateur", folder.string()));
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return error(os_error_text(errno));
  return fd.release();
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}


// Writes the bytes into a new temporary file of the folder and renames it to `name`.
Status replace_file_at(int dirfd, const std::string& name, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  // The temporary name is new each time; O_EXCL refuses anything already there, links too.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = fmt::format(".{}.{}-{}.tmp", name, ::getpid(), counter.fetch_add(1));
    fd = ::openat(dirfd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return error(os_error_text(errno));
  }
  if (fd < 0) return error(os_error_text(EEXIST));
  OwnedFd file(fd);
  auto fail = [&](int code) {
    ::unlinkat(dirfd, temporary.c_str(), 0);
    return error(os_error_text(code));
  };
  if (auto written = write_all(file.get(), bytes); !written) {
    ::unlinkat(dirfd, temporary.c_str(), 0);
    return written;
  }
  if (::fsync(file.get()) != 0) return fail(errno);
  if (file.close() != 0) return fail(errno);
  if (::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) != 0) return fail(errno);
  return ok_status();
}

}  // namespace

Result<std::filesystem::path> private_temp_folder() {
  const auto folder = folder_path();
  auto fd = open_private_folder(folder, ::getuid());
  if (!fd) return error(fd.error());
  ::close(*fd);
  return folder;
}

Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes) {
  if (!plain_file_name(name)) return error(fmt::format("nom de fichier invalide : « {} »", name));
  const auto folder = folder_path();
  auto fd = open_private_folder(folder, ::getuid());
  if (!fd) return error(fd.error());
  OwnedFd dir(*fd);
  const std::string file_name(name);
  if (auto written = replace_file_at(dir.get(), file_name, bytes); !written) return error(written.error());
  return folder / file_name;
}

Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& folder, uid_t owner) {
  auto fd = open_private_folder(folder, owner);
  if (!fd) return error(fd.error());
  ::close(*fd);
  return folder;
}

}  // namespace mardelion::platform
