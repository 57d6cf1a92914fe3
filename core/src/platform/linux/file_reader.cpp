/*
 * Reads a whole file into a string, by descriptor-relative name or by path from the working
 * folder, reusing the caller's buffer so its capacity carries over between reads.
 */
#include "platform/file_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mardelion::platform {

bool read_file_at(int dirfd, const char* name, std::string& buffer) {
  const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  buffer.clear();
  size_t used = 0;
  if (buffer.capacity() < 4096) buffer.reserve(4096);
  bool ok = true;
  for (;;) {
    // Keeps at least 4096 free bytes past what was read, using more when capacity allows: with
    // 4096 used and capacity 8192, read gets 4096 bytes of room.
    if (buffer.size() < used + 4096) buffer.resize(used + 4096 > buffer.capacity() ? used + 4096 : buffer.capacity());
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  // On a read error the buffer is emptied rather than left holding part of the file.
  buffer.resize(ok ? used : 0);
  return ok;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::string buffer;
  if (!read_file_at(AT_FDCWD, path.c_str(), buffer)) return std::nullopt;
  return buffer;
}

}  // namespace mardelion::platform
