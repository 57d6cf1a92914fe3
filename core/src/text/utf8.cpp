/*
 * Validates UTF-8 by the well-formed byte ranges, rebuilds ill-formed input with one U+FFFD per
 * maximal subpart, and composes the result to NFC with ICU. valid_sequence_length is the one test
 * shared by validation, the exported length query and repair; maximal_subpart only decides how far
 * to skip after a failure. make_valid_utf8 and its in-place form repair first and compose second,
 * so ICU only ever sees valid UTF-8. The uncomposed form stops after repair.
 */
#include "text/utf8.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace mardelion {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when ill-formed
// (Unicode table 3-7: no overlongs, no surrogates, nothing above U+10FFFF).
size_t valid_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  const size_t left = s.size() - i;
  // A continuation byte at offset k must exist and lie in [lo, hi]. Only the second byte gets
  // narrower bounds, which shuts out overlongs (E0, F0), surrogates (ED) and values past U+10FFFF
  // (F4). Example: E0 80 80 fails because 80 is below A0, and a sequence cut off by the end of
  // input also gives 0.
  auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return k < left && b(i + k) >= lo && b(i + k) <= hi; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// How many bytes of an ill-formed sequence form one "maximal subpart" (replaced by one U+FFFD).
size_t maximal_subpart(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 1;
  size_t k = 1;
  // Walks the continuation bytes while they stay in range, stopping at the end of input. Example:
  // E1 80 41 returns 2, so E1 80 becomes one U+FFFD and 41 is kept as it is. A lone 80 already
  // returned 1 above.
  while (k <= need && i + k < s.size()) {
    const uint8_t x = b(i + k);
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) break;
    ++k;
  }
  return k;
}

bool is_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

// `text` is valid UTF-8. Left as it is should ICU fail, which only a broken installation does.
void compose_in_place(std::string& text) {
  // ASCII is already NFC, and ICU takes int32_t lengths, so text longer than that is left
  // uncomposed.
  if (is_ascii(text) || text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  // Text already in NFC returns here without any copy being made.
  if (nfc->isNormalizedUTF8(piece, status) || U_FAILURE(status)) return;
  std::string composed;
  icu::StringByteSink<std::string> sink(&composed, static_cast<int32_t>(text.size()));
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  // On failure the original text stays, never a partly written one.
  if (U_SUCCESS(status)) text = std::move(composed);
}

}  // namespace

size_t utf8_sequence_length(std::string_view bytes, size_t i) { return valid_sequence_length(bytes, i); }

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = valid_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string make_valid_utf8_uncomposed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = valid_sequence_length(bytes, i);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal_subpart(bytes, i);
    }
  }
  return out;
}

std::string make_valid_utf8(std::string_view bytes) {
  std::string text = is_valid_utf8(bytes) ? std::string(bytes) : make_valid_utf8_uncomposed(bytes);
  compose_in_place(text);
  return text;
}

void make_valid_utf8_in_place(std::string& text) {
  if (!is_valid_utf8(text)) text = make_valid_utf8_uncomposed(text);
  compose_in_place(text);
}

}  // namespace mardelion
