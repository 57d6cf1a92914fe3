/*
 * Turns the spaces that French ties to a following ?, !, :, ; or », or to a preceding «, into
 * no-break spaces. The scan goes byte by byte, and the guillemets are matched as their multi-byte
 * UTF-8 sequences.
 */
#include "text/no_break_spaces.hpp"

namespace mardelion {
namespace {

constexpr std::string_view kOpeningGuillemet = "«";
constexpr std::string_view kClosingGuillemet = "»";

bool sign_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == '?' || c == '!' || c == ':' || c == ';' || text.substr(i).starts_with(kClosingGuillemet);
}

}  // namespace

std::string with_no_break_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the space right next to the sign is tied. In "a  ?", the first space is followed by
    // another space and stays plain.
    const bool glued = text[i] == ' ' && (sign_at(text, i + 1) || text.substr(0, i).ends_with(kOpeningGuillemet));
    if (glued)
      out += kNoBreakSpace;
    else
      out += text[i];
  }
  return out;
}

}  // namespace mardelion
