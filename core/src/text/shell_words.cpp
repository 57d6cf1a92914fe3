#include "text/shell_words.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text/utf8.hpp"

namespace mardelion {
namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
}

// How many bytes at `i` are not shown as they are (0: a character shown as it is, `shown` its
// length): a byte that is not UTF-8, C0 and DEL, C1 (U+0080..U+009F), the line and paragraph
// separators U+2028/U+2029, the direction controls U+202A..U+202E and U+2066..U+2069.
std::size_t hidden_length(std::string_view s, std::size_t i, std::size_t& shown) {
  const std::size_t n = utf8_sequence_length(s, i);
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  shown = n;
  if (n == 0) return 1;
  if (n == 1 && (b(0) < 0x20 || b(0) == 0x7F)) return 1;
  if (n == 2 && b(0) == 0xC2 && b(1) <= 0x9F) return 2;
  if (n == 3 && b(0) == 0xE2 &&
      ((b(1) == 0x80 && b(2) >= 0xA8 && b(2) <= 0xAE) || (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9)))
    return 3;
  return 0;
}

bool all_shown(std::string_view s) {
  for (std::size_t i = 0, shown = 0; i < s.size(); i += shown)
    if (hidden_length(s, i, shown) != 0) return false;
  return true;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  return out + "'";
}

// printf's format for `s`: itself, with \ and % doubled and every byte not shown as it is
// written \ooo; quoted for the shell.
std::string printf_word(std::string_view s) {
  std::string format;
  for (std::size_t i = 0, shown = 0; i < s.size();) {
    if (const std::size_t hidden = hidden_length(s, i, shown)) {
      for (std::size_t k = 0; k < hidden; ++k) format += fmt::format("\\{:03o}", static_cast<unsigned char>(s[i + k]));
      i += hidden;
      continue;
    }
    for (std::size_t k = 0; k < shown; ++k, ++i) {
      if (s[i] == '\\' || s[i] == '%') format += s[i];
      format += s[i];
    }
  }
  return "\"$(printf " + single_quoted(format) + ")\"";
}

}  // namespace

std::string shell_word(std::string_view argument, bool first) {
  if (!argument.empty() && std::all_of(argument.begin(), argument.end(), plain) &&
      !(first && argument.find('=') != std::string_view::npos))
    return std::string(argument);
  if (!all_shown(argument)) return printf_word(argument);
  return single_quoted(argument);
}

std::string shell_command_line(std::string_view raw) {
  std::string_view body = raw;
  while (!body.empty() && body.back() == '\0') body.remove_suffix(1);
  const std::size_t padding = raw.size() - body.size();
  // A lone argument that is unterminated, or followed by two empty ones and more, is a title
  // written over the arguments (setproctitle), not what the program was started with.
  if (!body.empty() && body.find('\0') == std::string_view::npos && (padding == 0 || padding >= 3))
    return make_valid_utf8(body);
  if (raw.empty()) return {};
  std::string_view rest = raw.back() == '\0' ? raw.substr(0, raw.size() - 1) : raw;
  std::string line;
  for (bool first = true;; first = false) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    if (!first) line += ' ';
    line += shell_word(rest.substr(0, end), first);
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }
  return line;
}

}  // namespace mardelion
