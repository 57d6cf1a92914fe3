#pragma once
// Small helpers for line-and-field text such as the files of /proc and /sys. Every one of
// them accepts truncated or malformed input and answers "nothing" rather than guessing.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mardelion::text {

enum class EmptyEntries { Skipped, Kept };

// The parts of `text` between `separator`s. Empty ones are left out by default: a list such as
// $XDG_CONFIG_DIRS, where an empty entry names nothing to this program. Kept, they are there as
// other readers see them (GLib reads an empty folder entry as the working folder).
inline std::vector<std::string> split_list(std::string_view text, char separator,
                                           EmptyEntries empty = EmptyEntries::Skipped) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start || empty == EmptyEntries::Kept) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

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

// Cuts the next blank-separated field off the front of `rest`; false (and `field` left as it
// was) when none is left, so a table of fields filled in a loop keeps its missing ones empty.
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

// True when `s` is a non-empty run of decimal digits (a PID folder, a card number).
inline bool is_decimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole field of digits in `base` into `out`; false for anything else (empty, garbage after
// the digits, overflow, a sign the type cannot hold).
template <class T>
bool parse_number(std::string_view field, T& out, int base = 10) {
  if (field.empty()) return false;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out, base);
  return ec == std::errc() && end == field.data() + field.size();
}

inline std::optional<uint64_t> parse_u64(std::string_view field) {
  uint64_t v = 0;
  if (!parse_number(field, v)) return std::nullopt;
  return v;
}

}  // namespace mardelion::text
