#pragma once
// Error codes to the texts that travel to the user. The code is always shown, so an unknown
// failure can still be looked up.

#include <cstdint>
#include <string>

namespace mardelion {

// The system's message for `code` in French (else the user's locale), then " (code)"; "erreur code" when
// the system has no message for it. The code is printed unsigned.
std::string win_error_text(uint32_t code);

// `win_error_text` of the calling thread's errno. Call it right after the failing call.
std::string last_error_text();

// Errors of file, folder and process operations: "message (os error code)".
std::string os_error_text(int code);

// `win_error_text` with the messages of the locale named `locale_name` (tests use "C").
std::string win_error_text_in(uint32_t code, const char* locale_name);

}  // namespace mardelion
