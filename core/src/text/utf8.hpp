#pragma once
// Text from /proc and from other processes is bytes. Before it reaches JSON or the screen it
// is made valid UTF-8: every ill-formed sequence becomes U+FFFD.

#include <string>
#include <string_view>

namespace mardelion {

bool is_valid_utf8(std::string_view bytes);

// The length in bytes of the well-formed sequence starting at `i` (< bytes.size()), or 0 when
// the byte there starts none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// Returns `bytes` unchanged when valid; otherwise each maximal ill-formed subpart becomes U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// In place; cheap when the text is already valid (the common case).
void make_valid_utf8_in_place(std::string& text);

}  // namespace mardelion
