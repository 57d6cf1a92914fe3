#pragma once
// Starting programs and opening files, folders and addresses for the user. Nothing goes
// through a command shell: a command is split into a program and an argument list here, so
// no character of it can chain or redirect another command.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace mardelion {

struct SplitCommand {
  std::string program;
  std::string arguments;
};

// Whether a path names an existing file or folder; replaceable for tests.
using PathExists = std::function<bool(const std::string&)>;
bool path_exists(const std::string& path);

// Trimmed; a quoted program first ("…" then the rest); else the whole text when it names an
// existing file or folder; else split at the first space (U+0020).
SplitCommand split_command(std::string_view command, const PathExists& exists = path_exists);

// The argument text as a list: split at white space, double quotes group blanks into one
// argument, and \" stands for a quote.
std::vector<std::string> split_arguments(std::string_view arguments);

// The helper programs that open things with the user's default program and that run a program
// with administrator rights. Fixed here; only tests put stand-ins in their place.
struct ShellHelpers {
  std::string open = "xdg-open";
  std::string elevate = "pkexec";
};

// A helper started for the user whose verdict comes later. Until await_helper has returned,
// its child process is not collected.
struct PendingHelper {
  enum class Kind { Open, Elevate };
  Kind kind = Kind::Open;
  int32_t pid = 0;
  std::string command_name;  // the kernel's name of the helper's process while it is itself
};

// What starting gave: nothing more to wait for (a program started directly), or a helper
// whose verdict await_helper gives.
using Launch = std::optional<PendingHelper>;

// "runas": the program through the elevation helper (the system asks for the administrator's
// password). Otherwise a program is started with the arguments, and a folder, a document or
// an address is handed to the opening helper.
Result<Launch> shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                             const ShellHelpers& helpers = {});

// Opens the folder that holds the file.
Result<Launch> open_file_location(std::string_view path, const ShellHelpers& helpers = {});

Result<Launch> run_new_task(std::string_view command, bool administrator, const ShellHelpers& helpers = {});

// Blocks until the helper's verdict and collects its process. The opening helper succeeded
// when it ended with 0. The elevation helper succeeded once it has become the program (after
// the authentication), or when it ended otherwise than with its own two failure codes: 126,
// the authentication was refused or dismissed; 127, not authorised or the program cannot run.
// `poll` is how often the elevation helper is looked at while it waits for the user.
Status await_helper(const PendingHelper& helper, std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// The French text of a helper that ended with `exit_code` (-1: ended by a signal); nothing
// when that ending is a success.
std::optional<std::string> helper_failure_text(PendingHelper::Kind kind, int exit_code);

}  // namespace mardelion
