#pragma once
// Names come from other programs (a process may name itself with line breaks or terminal
// escapes). Wherever one is shown on a single line (a heading, a menu, a notice, a cell) it is
// first put in the one-line form; wherever one is written to a file that a terminal may print
// (the diagnostic report), in the printable form.

#include <string>
#include <string_view>

namespace mardelion {

// The text with every line break and other control character (C0, DEL, C1, and the Unicode
// line and paragraph separators) replaced by one space; everything else unchanged.
std::string one_line(std::string_view text);

// The text made valid UTF-8, then on one line with nothing a terminal acts on: each line break
// (CR, LF, and the Unicode line and paragraph separators) becomes one space, every other control
// character but the tab (C0, DEL, and C1 as the code points U+0080..U+009F) is removed.
std::string printable_line(std::string_view text);

}  // namespace mardelion
