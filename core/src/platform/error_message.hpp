#pragma once
// The system's own message for an error number (errno), as bytes in the locale's encoding.

#include <optional>
#include <string>

namespace mardelion::platform {

// The locale the interface speaks; its messages are preferred to the user's own.
inline constexpr const char* kInterfaceLocale = "fr_FR.UTF-8";

// The message for `code` in the locale named `locale_name`. By default (nullptr or "") the
// interface's French catalogue, else the user's locale, else "C" — taken once for the run.
// Empty when the system has no message for this code: glibc then makes up "Unknown error N",
// which is no message.
std::optional<std::string> system_error_message(int code, const char* locale_name = nullptr);

}  // namespace mardelion::platform
