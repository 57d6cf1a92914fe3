/*
 * Uses the host name as the computer name when it was read and is valid UTF-8; otherwise the name
 * is "PC".
 */
#include "win/computer_name.hpp"

#include "platform/host_name.hpp"
#include "text/utf8.hpp"

namespace mardelion {

std::string computer_name_from(std::optional<std::string> host) {
  if (!host || !is_valid_utf8(*host)) return "PC";
  return std::move(*host);
}

std::string computer_name() { return computer_name_from(platform::host_name()); }

}  // namespace mardelion
