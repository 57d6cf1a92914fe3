#pragma once
// Whether this program runs with the system's administrator rights, and for whom.

#include <sys/types.h>

#include <optional>

namespace mardelion::platform {

// True with an effective user id of 0 (root).
bool is_admin();

// The desktop user who authorised this copy's elevation through pkexec (its PKEXEC_UID), when
// this copy runs as root; the user's own settings and runtime folders are then the ones to use.
std::optional<uid_t> elevation_invoker();

// The user this copy, running as root, acts for: the one who elevated it through pkexec
// (PKEXEC_UID), else through sudo (SUDO_UID). Its folders are that user's, worked in with that
// user's rights only.
std::optional<uid_t> acting_for();

}  // namespace mardelion::platform
