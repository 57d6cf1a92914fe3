/*
 * Writes text straight to a terminal device under /dev and builds the address of a user's session
 * bus. The tty name is checked before any path is built. The opened file must be a character
 * device that is a terminal before anything is written to it.
 */
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {

// Accepts names such as "tty2" or "pts/3": only letters and digits, at most one inner slash, at
// most 32 characters. Names such as "../x", "/tty", "pts/" or "a/b/c" are refused, so the path
// stays inside /dev or one folder below it.
bool plain_device_name(std::string_view tty) {
  if (tty.empty() || tty.size() > 32 || tty.front() == '/' || tty.back() == '/') return false;
  int slashes = 0;
  for (const char c : tty) {
    if (c == '/') {
      if (++slashes > 1) return false;
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Status write_to_terminal(std::string_view tty, std::string_view text) {
  if (!plain_device_name(tty)) return error(fmt::format("terminal inconnu : {}", tty));
  const std::string path = fmt::format("/dev/{}", tty);
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, O_NOFOLLOW
  // refuses a symlink in the last component, and O_NONBLOCK keeps the open from waiting.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return error(last_error_text());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(fd)) {
    ::close(fd);
    return error(fmt::format("{} n'est pas un terminal", path));
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from `done`. Only EINTR is
  // retried; any other error closes the file and fails.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string reason = last_error_text();
      ::close(fd);
      return error(reason);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok_status();
}

// For this process's own uid, a non-empty DBUS_SESSION_BUS_ADDRESS wins. Otherwise uid 1000 gives
// "unix:path=/run/user/1000/bus".
std::string user_bus_address(uint32_t uid) {
  if (uid == ::geteuid())
    if (const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS"); own && *own) return own;
  return fmt::format("unix:path=/run/user/{}/bus", uid);
}

}  // namespace mardelion::platform
