#include "platform/privileges.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "text/fields.hpp"

namespace mardelion::platform {

bool is_admin() { return ::geteuid() == 0; }

namespace {

// A user id named by the variable `name`, as root only; root itself names no one.
std::optional<uid_t> named_user(const char* name) {
  if (!is_admin()) return std::nullopt;
  const char* asked = std::getenv(name);
  if (!asked) return std::nullopt;
  const auto uid = text::parse_u64(asked);
  if (!uid || *uid == 0 || *uid >= UINT32_MAX) return std::nullopt;
  return static_cast<uid_t>(*uid);
}

}  // namespace

// pkexec names the user who authorised it; nothing else in the environment is believed.
std::optional<uid_t> elevation_invoker() { return named_user("PKEXEC_UID"); }

// Believing SUDO_UID costs nothing: root only gives up rights for that user's.
std::optional<uid_t> acting_for() {
  if (auto uid = elevation_invoker()) return uid;
  return named_user("SUDO_UID");
}

}  // namespace mardelion::platform
