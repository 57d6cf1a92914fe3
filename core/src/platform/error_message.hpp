#pragma once
// The system's own message for an error number (errno), as bytes in the locale's encoding.

#include <optional>
#include <string>

namespace mardelion::platform {

// The message for `code` in the locale named `locale_name` ("" = the user's locale, taken from
// the environment once). Empty when the system has no message for this code: glibc then
// makes up "Unknown error N", which is no message.
std::optional<std::string> system_error_message(int code, const char* locale_name = "");

}  // namespace mardelion::platform
