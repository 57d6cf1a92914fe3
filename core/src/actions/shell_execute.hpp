#pragma once
// Starting programs and opening files, folders and addresses for the user. Nothing goes
// through a command shell: a command is split into a program and an argument list here, so
// no character of it can chain or redirect another command.

#include <functional>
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

// "runas": the program through pkexec (the system asks for the administrator's password).
// Otherwise a program is started with the arguments, and a folder, a document or an address
// is handed to xdg-open.
Status shell_execute(std::string_view verb, std::string_view file, std::string_view parameters);

// Opens the folder that holds the file.
Status open_file_location(std::string_view path);

Status run_new_task(std::string_view command, bool administrator);

}  // namespace mardelion
