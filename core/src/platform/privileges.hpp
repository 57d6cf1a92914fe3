#pragma once
// Whether this program runs with the system's administrator rights.

namespace mardelion::platform {

// True with an effective user id of 0 (root).
bool is_admin();

}  // namespace mardelion::platform
