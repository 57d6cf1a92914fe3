#pragma once
// Lower-casing for comparing and searching names the way a reader expects: full Unicode case
// mapping ("É" → "é", "İ" → "i̇"), independent of the locale.

#include <string>
#include <string_view>

namespace mardelion {

std::string unicode_lower(std::string_view text);

// The same into a buffer the caller reuses (a loop over hundreds of names).
void unicode_lower_into(std::string_view text, std::string& out);

}  // namespace mardelion
