#pragma once
// Names come from other programs (a process may name itself with line breaks). Wherever one is
// shown on a single line (a heading, a menu, a notice, a cell) it is first put in this form.

#include <string>
#include <string_view>

namespace mardelion {

// The text with every line break and other control character (C0, DEL, C1, and the Unicode
// line and paragraph separators) replaced by one space; everything else unchanged.
std::string one_line(std::string_view text);

}  // namespace mardelion
