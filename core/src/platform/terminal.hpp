#pragma once
// Reaching the user of another login session: a text written to the session's terminal, and
// the address of the user's own session bus for a desktop notification.

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace mardelion::platform {

// Writes `text` as it is to /dev/<tty> ("pts/3", "tty2"). The name must be a plain device
// name (letters, digits, one level of folder, no "..") and the file a terminal device; a link
// is not followed.
Status write_to_terminal(std::string_view tty, std::string_view text);

// The session bus of the user `uid`: this program's own $DBUS_SESSION_BUS_ADDRESS when it
// runs as that user and has one, else the user's socket in /run/user/<uid>.
std::string user_bus_address(uint32_t uid);

}  // namespace mardelion::platform
