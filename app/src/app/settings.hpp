#pragma once
// The program's only persisted configuration, and its JSON text. The file I/O is in
// settings_file.hpp; everything here is pure so it can be tested without a disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace mardelion {

struct Settings {
  bool lan_enabled = false;
  uint16_t lan_port = 7878;
  bool lan_require_code = true;
  std::string lan_code;  // six digits; an empty or malformed one is replaced at load
  bool lan_show_processes = true;
  // What the LAN server keeps for each paired device. The server hands out digests of the
  // bearer tokens, never the tokens themselves, and this list stores only what it hands out.
  std::vector<std::string> lan_tokens;
  bool close_to_tray = true;
  bool always_on_top = false;
  uint64_t interval_ms = 1000;
  std::vector<std::string> ignored;
  bool group_processes = true;
  bool check_updates = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Strict reader: an object with the field names as keys (any order, unknown keys skipped,
// a repeated known key refused, missing keys defaulted) or an array of at most twelve values
// in field order. Any wrong type, out-of-range number, byte-order mark or trailing text fails
// the whole record. The code is returned as found; `load_settings` decides about it.
Result<Settings> deserialize_settings(std::string_view bytes);

// The file's text: two-space indented JSON, keys in field order, no final line feed.
std::string serialize_settings(const Settings& settings);

}  // namespace mardelion
