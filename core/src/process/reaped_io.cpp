/*
 * Reads whether a process ignores SIGCHLD from its status text, and takes the totals of collected
 * children off a counter growth, never going below 0.
 */
#include "process/reaped_io.hpp"

#include <csignal>

#include "text/fields.hpp"

namespace mardelion {

// The first SigIgn: line decides the answer. A missing or unparsable mask, or no such line at all,
// reads as not ignored.
bool ignores_child_exit(std::string_view status) {
  std::string_view line;
  while (text::next_line(status, line)) {
    constexpr std::string_view key = "SigIgn:";
    if (line.substr(0, key.size()) != key) continue;
    std::string_view rest = line.substr(key.size()), mask_text;
    uint64_t mask = 0;
    // Signal n is bit n - 1 of the mask, written in hexadecimal.
    return text::next_field(rest, mask_text) && text::parse_number(mask_text, mask, 16) &&
           (mask >> (SIGCHLD - 1) & 1) != 0;
  }
  return false;
}

// For example, a growth of 100 with 150 reaped gives 0, not a wrapped value.
uint64_t own_transfers(uint64_t counted, uint64_t reaped) { return counted > reaped ? counted - reaped : 0; }

}  // namespace mardelion
