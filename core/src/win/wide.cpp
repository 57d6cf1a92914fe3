/*
 * Converts between UTF-8 and UTF-16 with ICU, replacing malformed sequences with U+FFFD. Each
 * direction takes two passes: a call with no buffer to learn the needed length, then the
 * conversion itself into a buffer of that size.
 */
#include "win/wide.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <string>

namespace mardelion {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Lengths beyond int32 cannot reach ICU; such texts are cut there (2 GiB of text is no name).
int32_t icu_length(size_t n) { return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX / 4)); }

}  // namespace

std::u16string to_wide(std::string_view text) {
  const int32_t in = icu_length(text.size());
  std::u16string out;
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The sizing pass sets an overflow status, so the status is reset before the real conversion.
  u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), in, kReplacement, nullptr, &status);
  out.resize(static_cast<size_t>(needed) + 1);  // + the terminating 0 unit
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), needed, &needed, text.data(), in, kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return std::u16string(1, u'\0');
  // The result always ends in a 0 unit that counts in its size; a failed conversion returns that 0
  // unit alone.
  out.resize(static_cast<size_t>(needed) + 1);
  out.back() = u'\0';
  return out;
}

std::string wide_buf_to_string(const char16_t* buffer, size_t length) {
  if (!buffer) return {};
  // Conversion stops at the first 0 unit within length.
  const size_t units = static_cast<size_t>(std::find(buffer, buffer + length, u'\0') - buffer);
  const int32_t in = icu_length(units);
  if (in == 0) return {};
  const auto* src = reinterpret_cast<const UChar*>(buffer);
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &needed, src, in, kReplacement, nullptr, &status);
  std::string out(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, &needed, src, in, kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string wide_ptr_to_string(const char16_t* text) {
  if (!text) return {};
  return wide_buf_to_string(text, std::char_traits<char16_t>::length(text));
}

}  // namespace mardelion
