#pragma once
// The machine's network host name.

#include <optional>
#include <string>

namespace mardelion::platform {

// The host name as the kernel holds it (bytes), or nothing when it cannot be read.
std::optional<std::string> host_name();

}  // namespace mardelion::platform
