/*
 * Host name of this machine, or nothing on failure; the buffer's last byte is never given to
 * gethostname, so it always stays terminated.
 */
#include "platform/host_name.hpp"

#include <unistd.h>

#include <cstring>

namespace mardelion::platform {

std::optional<std::string> host_name() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

}  // namespace mardelion::platform
