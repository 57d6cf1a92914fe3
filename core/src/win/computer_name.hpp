#pragma once
// The computer's name shown in the title and shared with LAN viewers.

#include <optional>
#include <string>

namespace mardelion {

// The host name, unchanged; "PC" when it cannot be read or is not valid UTF-8.
std::string computer_name();

// The rule of `computer_name` applied to a host name as read (nothing = unreadable).
std::string computer_name_from(std::optional<std::string> host);

}  // namespace mardelion
