#include "win/error_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "platform/error_message.hpp"
#include "text/utf8.hpp"
#include "win/trim.hpp"

namespace mardelion {
namespace {

// The trimmed message, or empty when the system has none. Codes above INT_MAX are no errno.
std::string message_for(uint32_t code, const char* locale_name) {
  if (code > static_cast<uint32_t>(INT_MAX)) return {};
  const auto raw = platform::system_error_message(static_cast<int>(code), locale_name);
  if (!raw) return {};
  return std::string(trim_white_space(make_valid_utf8(*raw)));
}

}  // namespace

std::string win_error_text_in(uint32_t code, const char* locale_name) {
  const std::string message = message_for(code, locale_name);
  if (message.empty()) return fmt::format("erreur {}", code);
  return fmt::format("{} ({})", message, code);
}

std::string win_error_text(uint32_t code) { return win_error_text_in(code, ""); }

std::string last_error_text() {
  const int code = errno;  // first, before anything else can overwrite it
  return win_error_text(static_cast<uint32_t>(code));
}

std::string os_error_text(int code) {
  const std::string message = code >= 0 ? message_for(static_cast<uint32_t>(code), "") : std::string();
  if (message.empty()) return fmt::format("erreur {} (os error {})", code, code);
  return fmt::format("{} (os error {})", message, code);
}

}  // namespace mardelion
