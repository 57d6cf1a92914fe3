#include "text/one_line.hpp"

#include "text/utf8.hpp"

namespace mardelion {
namespace {

enum class Kind { Plain, LineBreak, Control };

struct Character {
  Kind kind = Kind::Plain;
  std::size_t length = 1;  // in bytes
};

// What starts at byte i. C1 controls are the code points U+0080..U+009F (C2 80..C2 9F), never
// the bytes 80..9F, which continue ordinary letters ("É" is C3 89).
Character character_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b == '\n' || b == '\r') return {Kind::LineBreak, 1};
  if (b < 0x20 || b == 0x7F) return {Kind::Control, 1};
  if (b == 0xC2 && i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return {Kind::Control, 2};
  // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 / E2 80 A9.
  if (b == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
    return {Kind::LineBreak, 3};
  return {Kind::Plain, 1};
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Character c = character_at(text, i);
    line += c.kind == Kind::Plain ? text[i] : ' ';
    i += c.length;
  }
  return line;
}

std::string printable_line(std::string_view text) {
  const std::string valid = without_direction_controls(make_valid_utf8(text));
  std::string line;
  line.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const Character c = character_at(valid, i);
    if (c.kind == Kind::Plain || valid[i] == '\t')
      line += valid[i];
    else if (c.kind == Kind::LineBreak)
      line += ' ';
    i += c.length;
  }
  return line;
}

std::string without_direction_controls(std::string_view text) {
  // E2 80 AA..AE and E2 81 A6..A9. Each byte goes out, and whatever control its arrival
  // completes at the end of the output comes off again: one pass, and none is left, even where
  // removing one brought stray bytes together.
  const auto ends_with_control = [](const std::string& out) {
    const std::size_t n = out.size();
    if (n < 3 || static_cast<unsigned char>(out[n - 3]) != 0xE2) return false;
    const auto second = static_cast<unsigned char>(out[n - 2]);
    const auto third = static_cast<unsigned char>(out[n - 1]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
  };
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (ends_with_control(out)) out.resize(out.size() - 3);
  }
  return out;
}

}  // namespace mardelion
