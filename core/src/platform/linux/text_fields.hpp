#pragma once
// Small helpers for the line-and-field text files of /proc and /sys. Every one of them
// accepts truncated or malformed input and answers "nothing" rather than guessing.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mardelion::platform::text {

// Cuts the next line (without its '\n') off the front of `rest`; false when none is left.
inline bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return true;
}

// Field separators; line ends count too, so the last field of a file needs no special case.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts the next blank-separated field off the front of `rest`; false when none is left.
inline bool next_field(std::string_view& rest, std::string_view& field) {
  size_t i = 0;
  while (i < rest.size() && is_blank(rest[i])) ++i;
  if (i == rest.size()) {
    rest = {};
    return false;
  }
  size_t j = i;
  while (j < rest.size() && !is_blank(rest[j])) ++j;
  field = rest.substr(i, j - i);
  rest = rest.substr(j);
  return true;
}

// A whole field of decimal digits; nothing for anything else (sign, garbage, overflow).
inline std::optional<uint64_t> parse_u64(std::string_view field) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return v;
}

}  // namespace mardelion::platform::text
