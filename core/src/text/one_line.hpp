#pragma once
// Names come from other programs (a process may name itself with line breaks, terminal escapes
// or direction controls). Wherever one is shown on a single line (a heading, a menu, a notice, a
// cell) it is first put in the one-line form; wherever one is written to a file that a terminal
// may print (the diagnostic report), in the printable form; wherever another program lays it
// out (the report, the CSV export, the LAN document), without direction controls.

#include <string>
#include <string_view>

namespace mardelion {

// The text with every line break and other control character (C0, DEL, C1, and the Unicode
// line and paragraph separators) replaced by one space; everything else unchanged.
std::string one_line(std::string_view text);

// The text made valid UTF-8, then on one line with nothing a terminal acts on: each line break
// (CR, LF, and the Unicode line and paragraph separators) becomes one space, every other control
// character but the tab (C0, DEL, and C1 as the code points U+0080..U+009F) is removed, and so
// are the direction controls below.
std::string printable_line(std::string_view text);

// The text without the direction controls that reorder the rest of their line where a reader
// lays text out both ways: the embeddings and overrides U+202A..U+202E and the isolates
// U+2066..U+2069. The marks (U+200E, U+200F, U+061C) stay: they turn no run of text around, and
// right-to-left names need them. Everything else is kept byte for byte; not even bytes that are
// not UTF-8 can join into a control once one between them is removed. The window lays nothing
// out both ways and shows names as they are.
std::string without_direction_controls(std::string_view text);

}  // namespace mardelion
