#pragma once
// French puts a space before "?", "!", ":", ";" and "»" and after "«"; a line must never start
// with one of those signs alone. Texts that may wrap go through this first.

#include <string>
#include <string_view>

namespace mardelion {

// U+00A0 NO-BREAK SPACE.
inline constexpr std::string_view kNoBreakSpace = "\u00A0";

// The text with each plain space (U+0020) just before "?", "!", ":", ";" or "»", or just after
// "«", made a no-break space (U+00A0); everything else unchanged.
std::string with_no_break_spaces(std::string_view text);

}  // namespace mardelion
