#pragma once
// Trimming of system texts (messages end in line breaks, registry-style names carry padding).

#include <string>
#include <string_view>

namespace mardelion {

// `text` (valid UTF-8) without the Unicode white-space characters at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace mardelion
