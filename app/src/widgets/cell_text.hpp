#pragma once
// One line of text placed in a rectangle, cut with "…" when it does not fit.

#include <string>
#include <string_view>

#include "theme/theme.hpp"
#include "widgets/response.hpp"

namespace mardelion::ui {

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct Alignment {
  HAlign horizontal = HAlign::Left;
  VAlign vertical = VAlign::Center;
};

struct FontSpec {
  theme::FontFamily family = theme::FontFamily::Proportional;
  float size = theme::kBodyTextSize;
};

// The width of the text as one line in that font.
float text_width(std::string_view text, const FontSpec& font);

// The text as one line no wider than max_width in that font: line breaks and other control
// characters become spaces (one_line) and,
// when it is too wide, it is cut between two characters and ends with "…"; it is empty when
// not even "…" fits.
std::string fit_text(std::string_view text, const FontSpec& font, float max_width);

// A text field's hint for a field `field_width` wide, cut with "…" to the room inside its frame
// (the field itself would clip it at its edge, through a glyph).
std::string field_hint(std::string_view hint, float field_width);

// The text in one-line form (one_line), its French signs glued to the word before
// (with_no_break_spaces), then broken into lines no wider than max_width by inserting '\n':
// after a space, '/', '\\', '-', ',' or ';' when the line has one, else between two characters;
// every line holds at least one character.
std::string wrap_text(std::string_view text, ImFont* font, float size, float max_width);

// A title broken into lines no wider than max_width: only between words (at plain spaces), its
// French signs glued to the word before (with_no_break_spaces), and a word too long for a line
// (a long process name) cut with "…", keeping a sign glued to it ("nom-très-lo… ?").
std::string wrap_title(std::string_view text, const FontSpec& font, float max_width);

// A label wrapped at the current wrap position (ImGui::TextWrapped), its French signs glued to
// the word before so that none starts a line alone.
void wrapped_text(std::string_view text);

struct WrappedText {
  std::string text;  // its lines joined with '\n'
  bool cut = false;  // the text did not fit in the lines allowed
};

// The text broken into lines as wrap_text does, each line break of its own starting a new line,
// at most max_lines of them (at least 1): when more would be needed, the last one is filled
// with what follows and ends with "…".
WrappedText wrap_text_capped(std::string_view text, ImFont* font, float size, float max_width,
                             std::size_t max_lines);

// The text fitted (fit_text) to the part of the rectangle in view and placed there by the
// alignment. Draws nothing for an empty text or a part in view narrower than 4.
void cell_text(const Rect& rect, Alignment alignment, std::string_view text, const FontSpec& font,
               ImU32 color);

// Proportional 13, right-aligned when numeric, vertically centred.
void cell_text_13(const Rect& rect, bool numeric, std::string_view text, ImU32 color);

}  // namespace mardelion::ui
