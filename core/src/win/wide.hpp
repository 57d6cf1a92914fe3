#pragma once
// UTF-8 text to and from UTF-16 buffers. Decoding is lenient: an unpaired surrogate becomes
// U+FFFD and never fails the operation.

#include <cstddef>
#include <string>
#include <string_view>

namespace mardelion {

// The text's UTF-16 code units followed by exactly one 0 unit (counted in size()). A 0 inside
// the text is copied as it is.
std::u16string to_wide(std::string_view text);

// The units up to the first 0 unit; a null pointer gives the empty text.
std::string wide_ptr_to_string(const char16_t* text);

// The units before the first 0 unit within `length` (all of them when there is none); never
// reads past `length`.
std::string wide_buf_to_string(const char16_t* buffer, size_t length);

}  // namespace mardelion
