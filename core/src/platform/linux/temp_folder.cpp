#include "platform/temp_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/files.hpp"
#include "platform/owned_fd.hpp"
#include "platform/private_folder.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {


std::filesystem::path folder_path() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  return base / fmt::format("mardelion-{}", ::getuid());
}

// Opens the folder (made when missing) and checks it is ours; the files are then made through
// the open folder, so the folder cannot be swapped between the check and the write.
Result<int> open_private_folder(const std::filesystem::path& folder) {
  const int fd = open_private_folder_at(AT_FDCWD, folder.c_str());
  if (fd < 0) return error(private_folder_error(folder, -fd));
  return fd;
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
  auto fd = open_private_folder(folder);
  if (!fd) return error(fd.error());
  ::close(*fd);
  return folder;
}

Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes) {
  if (!plain_file_name(name)) return error(fmt::format("nom de fichier invalide : « {} »", name));
  const auto folder = folder_path();
  auto fd = open_private_folder(folder);
  if (!fd) return error(fd.error());
  OwnedFd dir(*fd);
  const std::string file_name(name);
  if (auto written = replace_file_at(dir.get(), file_name, bytes); !written) return error(written.error());
  return folder / file_name;
}

}  // namespace mardelion::platform
