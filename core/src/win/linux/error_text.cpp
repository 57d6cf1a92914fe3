#include "win/error_text.hpp"

#include <fmt/format.h>
#include <string.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "text/utf8.hpp"

namespace mardelion {
namespace {

// The user's message locale, made once from the environment; "C" when it names a locale
// that is not installed.
locale_t user_locale() {
  static const locale_t locale = [] {
    locale_t l = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!l) l = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

// Strips every Unicode white-space character from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// The system's message for `code`, trimmed; empty when the system has none. glibc answers
// "Unknown error N" for codes it does not know: that is no message, so ask its table first.
std::string system_message(uint32_t code, locale_t locale) {
  if (code > static_cast<uint32_t>(INT_MAX)) return {};
  const int errnum = static_cast<int>(code);
  if (!::strerrordesc_np(errnum) || !locale) return {};
  const std::string text = make_valid_utf8(::strerror_l(errnum, locale));
  return std::string(trim_white_space(text));
}

}  // namespace

std::string win_error_text_in(uint32_t code, locale_t locale) {
  const std::string message = system_message(code, locale);
  if (message.empty()) return fmt::format("erreur {}", code);
  return fmt::format("{} ({})", message, code);
}

std::string win_error_text(uint32_t code) { return win_error_text_in(code, user_locale()); }

std::string last_error_text() {
  const int code = errno;  // first, before anything else can overwrite it
  return win_error_text(static_cast<uint32_t>(code));
}

std::string os_error_text(int code) {
  const locale_t locale = user_locale();
  std::string message = locale ? make_valid_utf8(::strerror_l(code, locale)) : std::string();
  return fmt::format("{} (os error {})", trim_white_space(message), code);
}

}  // namespace mardelion
