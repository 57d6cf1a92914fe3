/*
 * Lowercases UTF-8 text. Pure ASCII is folded in place, and anything with a byte of 0x80 or above
 * goes to ICU's root-locale lowering.
 */
#include "text/unicode_lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace mardelion {

void unicode_lower_into(std::string_view text, std::string& out) {
  // ASCII, by far the common case, skips ICU.
  out.assign(text);
  bool ascii = true;
  for (auto& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The ASCII pass stops at the first high byte, leaving a partly lowered copy, so ICU starts
  // again from the original text.
  if (ascii) return;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  out.clear();
  u.toUTF8String(out);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  unicode_lower_into(text, out);
  return out;
}

}  // namespace mardelion
