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

// The page's title in the heading style, strong, wrapped at the right edge of the available
// width.
void page_heading(std::string_view text);

// A label in strong text: the theme's bold face at that size, in the current text colour,
// wrapped at the right edge of the available width as muted_text is, or after `wrap_width`
// when one is given. Every strong text of the window goes through it.
void strong_text(std::string_view text, float size = theme::kBodyTextSize, float wrap_width = 0);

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

// The width of a button or chip with this label.
float button_width(std::string_view label);
// The width of a colored_button: its label is strong.
float colored_button_width(std::string_view label);

// A page's header row: an optional title, then controls left to right, vertically centred on
// one frame height, that wrap onto further lines when the width runs out. A trailing group keeps
// to the right edge of the line it ends up on (a line of its own when it does not fit beside
// the others). Call place() before drawing each control; the cursor goes below the last line
// when the row ends.
//
//   ui::Toolbar bar("Services");
//   bar.place(ui::button_width("Tous")); ui::chip_button(...);
//   ImGui::SetNextItemWidth(bar.fit(240)); bar.place(bar.fit(240)); ImGui::InputText(...);
//   bar.place_end(group_width); bar.place(...); ui::button(...);
class Toolbar {
 public:
  explicit Toolbar(std::string_view title = {});
  ~Toolbar();
  Toolbar(const Toolbar&) = delete;
  Toolbar& operator=(const Toolbar&) = delete;

  // A width no wider than a whole line (a text field may be asked for more than the page has).
  float fit(float width) const;
  // The next control, `width` wide: on this line when it fits, else at the start of a new one.
  // A text label is moved down to sit on the controls' middle line.
  void place(float width, bool text = false);
  // The controls that follow, `width` wide together, end at the right edge.
  void place_end(float width);
  // What is left of the current line after the last control.
  float room();
  // A whole line's width.
  float line_width() const { return right_ - left_; }

 private:
  void take_last();

  float left_ = 0, right_ = 0, gap_ = 0;
  float x_ = 0, line_top_ = 0, line_bottom_ = 0;
  bool any_ = false;      // a control stands on the row
  bool pending_ = false;  // a control was placed and its rectangle not yet taken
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
