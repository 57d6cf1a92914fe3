#pragma once
// Text from /proc and from other processes is bytes. Before it reaches JSON or the screen it
// is made valid UTF-8 (every ill-formed sequence becomes U+FFFD) and composed (Unicode NFC):
// letters stored as a base and separate marks, as some systems write file names ("e" followed
// by U+0301), become the precomposed letters the fonts hold. Names and other texts are
// composed once, where they are read, so that every page, export and document shows the same.

#include <string>
#include <string_view>

namespace mardelion {

bool is_valid_utf8(std::string_view bytes);

// The length in bytes of the well-formed sequence starting at `i` (< bytes.size()), or 0 when
// the byte there starts none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// Each maximal ill-formed subpart of `bytes` becomes U+FFFD, then the text is composed (NFC).
// ASCII and text already composed, by far the common cases, come back as one copy of the
// bytes after a check that copies nothing. What has no precomposed form keeps its marks.
std::string make_valid_utf8(std::string_view bytes);

// In place; cheap when the text is already valid and composed (the common case).
void make_valid_utf8_in_place(std::string& text);

// Valid UTF-8 and otherwise byte for byte, never composed: for a path, a file name or a command
// that the system must find again as it is written.
std::string make_valid_utf8_uncomposed(std::string_view bytes);

}  // namespace mardelion
