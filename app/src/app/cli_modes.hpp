#pragma once
// The starts that do one job and end without a window: the system monitor replacement, the two
// update stages, the release check and the clean-up. Each gives the process's exit code.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "update/manifest.hpp"
#include "update/publisher.hpp"

namespace mardelion {

// A process id argument: decimal, an optional leading "+", 32 bits; anything else gives 0.
uint32_t parse_process_id(std::string_view text);

// What the modes call; the program's own by default, stand-ins in tests.
struct CliOperations {
  std::function<Status(bool)> set_taskmgr_replacement;
  std::function<bool()> taskmgr_replaced_by_us;
  std::function<Status(const std::string&, const std::string&, const std::string&, uint32_t)> apply_update;
  std::function<Status(const std::string&, uint32_t)> finish_update;
  std::function<Status(const std::string&, const std::string&)> verify_release;
  std::function<void()> remove_update_folder;  // only for an installed program
  std::function<void(const std::string&)> error_box;
  std::function<void(const std::string&)> write_error;  // a line on standard error
};

// The program's own operations. The release check trusts `key` and `anchors`: the built-in key
// and the system's store, a test's own in tests.
CliOperations system_cli_operations(std::string key = UPDATE_PUBLIC_KEY, TrustAnchors anchors = {});

// Success: 0. Failure: the box "Mise à jour impossible : {}" first when `show_box`, then the
// text on standard error, and 1.
int finish_cli_mode(const Status& outcome, bool show_box, const CliOperations& ops);

// Runs the mode named by `mode` (as read_command_line found it) with `args`, the arguments
// without the program's path; returns the exit code.
int run_one_shot_mode(std::string_view mode, const std::vector<std::string>& args,
                      const CliOperations& ops = system_cli_operations());

}  // namespace mardelion
