#pragma once
// Small controls of the kit: bar, label over value, on/off switch and the two kinds of buttons.

#include <string_view>

#include "theme/theme.hpp"
#include "widgets/response.hpp"

namespace mardelion::ui {

// A bar in rect, filled from the left by clamp(fraction, 0, 1) of its width (when that is at
// least 1 wide).
void progress_bar(const Rect& rect, float fraction, ImU32 color);

// The label in small muted text over the value in monospace 18, at least 130 wide.
void info_row(std::string_view label, std::string_view value);

// The width info_row takes for that label and value.
float info_row_width(std::string_view label, std::string_view value);

// The page's title in the heading style, strong.
void page_heading(std::string_view text);

// A label in strong text: the theme's bold face at that size, in the current text colour.
// Every strong text of the window goes through it.
void strong_text(std::string_view text, float size = theme::kBodyTextSize);

// A label in the muted colour.
void muted_text(std::string_view text);

// Lays blocks out left to right and starts a new line when the next one would pass the right
// edge of the available width; call place(width) before drawing each block. The gap between
// blocks is the style's item spacing unless given.
class FlowRow {
 public:
  explicit FlowRow(float gap = -1);
  void place(float width);

 private:
  float right_ = 0;
  float gap_ = 0;
  bool placed_ = false;
};

// A 40 × 22 switch; a click flips on and marks the response changed. Its identity is the
// flag's address, so each switch needs a flag of its own.
Response toggle_switch(bool& on);

// A pill button, filled in the selection colour when active; true on a primary click.
bool chip_button(bool active, std::string_view text);

// A button filled with fill, its text dark and strong.
Response colored_button(std::string_view text, ImU32 fill);

// The theme's button (accent border when hovered or pressed).
Response button(std::string_view text);


// A small turning arc: a list is being loaded.
void spinner(float radius = 10);

}  // namespace mardelion::ui
