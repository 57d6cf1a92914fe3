#include "actions/shell_execute.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/process_control.hpp"
#include "win/error_text.hpp"
#include "win/trim.hpp"

namespace mardelion {
namespace {

// Decodes the code point at `i` (U+FFFD for a bad byte) and moves past it.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool looks_like_address(std::string_view file) {
  return file.find("://") != std::string_view::npos || file.starts_with("mailto:");
}

// A program we start ourselves: an executable file, or a bare name left to the PATH search.
bool is_program(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) return S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
  return !looks_like_address(file);
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

SplitCommand split_command(std::string_view command, const PathExists& exists) {
  const std::string_view text = trim_white_space(command);
  if (text.starts_with('"')) {
    const size_t close = text.find('"', 1);
    if (close != std::string_view::npos)
      return SplitCommand{std::string(text.substr(1, close - 1)), std::string(trim_white_space(text.substr(close + 1)))};
  }
  if (!text.empty() && exists(std::string(text))) return SplitCommand{std::string(text), {}};
  const size_t space = text.find(' ');
  if (space != std::string_view::npos)
    return SplitCommand{std::string(text.substr(0, space)), std::string(trim_white_space(text.substr(space + 1)))};
  return SplitCommand{std::string(text), {}};
}

std::vector<std::string> split_arguments(std::string_view arguments) {
  std::vector<std::string> list;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(arguments.size());
  while (i < n) {
    const int32_t start = i;
    const UChar32 c = next_code_point(arguments, i);
    if (c == '\\' && i < n && arguments[static_cast<size_t>(i)] == '"') {
      current.push_back('"');
      ++i;
      in_argument = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_argument = true;
    } else if (!quoted && is_white(c)) {
      if (in_argument) list.push_back(std::move(current));
      current.clear();
      in_argument = false;
    } else {
      current.append(arguments.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      in_argument = true;
    }
  }
  if (in_argument) list.push_back(std::move(current));
  return list;
}

Status shell_execute(std::string_view verb, std::string_view file, std::string_view parameters) {
  if (file.empty()) return error(win_error_text(ENOENT));
  const std::string target(file);
  std::vector<std::string> argv;
  if (verb == "runas") {
    argv = {"pkexec", target};
  } else if (is_program(target)) {
    argv = {target};
  } else {
    return platform::spawn_detached({"xdg-open", target});
  }
  for (auto& arg : split_arguments(parameters)) argv.push_back(std::move(arg));
  auto started = platform::spawn_detached(argv);
  // Name the helper that could not start, so a missing pkexec isn't taken for the program.
  if (!started && verb == "runas") return error("pkexec : " + started.error());
  return started;
}

Status open_file_location(std::string_view path) {
  if (path.empty()) return error("chemin inconnu (droits insuffisants ?)");
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  return platform::spawn_detached({"xdg-open", folder.string()});
}

Status run_new_task(std::string_view command, bool administrator) {
  const SplitCommand split = split_command(command);
  if (split.program.empty()) return error("commande vide");
  return shell_execute(administrator ? "runas" : "open", split.program, split.arguments);
}

}  // namespace mardelion
