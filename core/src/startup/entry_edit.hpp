#pragma once
// Changing one key of an autostart entry file so that the change holds for both kinds of reader
// (entry_readers.hpp), every other line kept.

#include <string>
#include <string_view>

namespace mardelion {

// `text` with `key` set to `value` in [Desktop Entry] for both readers: every line that either
// reader takes for that key there is removed (with the lines it spans; a removal that joins
// lines anew for the generator is followed by another), and `key=value` is written on a line of
// its own right under the first [Desktop Entry] header that both readers take, so that no
// continued line before it can carry it off; a new header at the top when there is none. A
// byte-order mark is dropped.
std::string with_desktop_key(std::string_view text, std::string_view key, std::string_view value);

// Whether the file holds nothing but the switch keys (Hidden, X-GNOME-Autostart-enabled) of
// [Desktop Entry], with its Type, blank lines and comments, as each reader reads it: what
// switches another file's entry of the same name (and what this program writes to switch a
// machine's entry).
bool holds_only_switch_keys(std::string_view text);

// The text without a leading byte-order mark.
std::string_view without_byte_order_mark(std::string_view text);

}  // namespace mardelion
