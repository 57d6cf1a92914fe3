#include "platform/privileges.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "text/fields.hpp"

namespace mardelion::platform {

bool is_admin() { return ::geteuid() == 0; }

std::optional<uid_t> elevation_invoker() {
  if (!is_admin()) return std::nullopt;
  // pkexec names the user who authorised it; nothing else in the environment is believed.
  const char* asked = std::getenv("PKEXEC_UID");
  if (!asked) return std::nullopt;
  const auto uid = text::parse_u64(asked);
  if (!uid || *uid == 0 || *uid >= UINT32_MAX) return std::nullopt;
  return static_cast<uid_t>(*uid);
}

}  // namespace mardelion::platform
