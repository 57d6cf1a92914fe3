#include "actions/shell_execute.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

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

namespace {

// The kernel's command name of a process started from `program`: its file name, cut to 15 bytes.
std::string command_name_of(const std::string& program) {
  return std::filesystem::path(program).filename().string().substr(0, 15);
}

Result<Launch> start_helper(PendingHelper::Kind kind, const std::vector<std::string>& argv) {
  auto child = platform::spawn_child(argv);
  // Name the helper that could not start, so a missing helper isn't taken for the program.
  if (!child) return error(fmt::format("{} : {}", argv[0], child.error()));
  return Launch{PendingHelper{kind, *child, command_name_of(argv[0])}};
}

// Collects a child of ours however long it runs: its exit code (-1: ended by a signal).
int wait_for_end(int32_t pid) {
  for (;;)
    if (const auto ended = platform::wait_child(pid, std::chrono::hours(1))) return *ended;
}

}  // namespace

Result<Launch> shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                             const ShellHelpers& helpers) {
  if (file.empty()) return error(win_error_text(ENOENT));
  const std::string target(file);
  const bool elevate = verb == "runas";
  if (!elevate && is_program(target)) {
    // Started directly: once it runs, there is no later verdict to wait for.
    std::vector<std::string> argv{target};
    for (auto& arg : split_arguments(parameters)) argv.push_back(std::move(arg));
    auto started = platform::spawn_detached(argv);
    if (!started) return error(started.error());
    return Launch{};
  }
  if (!elevate) return start_helper(PendingHelper::Kind::Open, {helpers.open, target});
  std::vector<std::string> argv{helpers.elevate, target};
  for (auto& arg : split_arguments(parameters)) argv.push_back(std::move(arg));
  return start_helper(PendingHelper::Kind::Elevate, argv);
}

Result<Launch> open_file_location(std::string_view path, const ShellHelpers& helpers) {
  if (path.empty()) return error("chemin inconnu (droits insuffisants ?)");
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  return start_helper(PendingHelper::Kind::Open, {helpers.open, folder.string()});
}

Result<Launch> run_new_task(std::string_view command, bool administrator, const ShellHelpers& helpers) {
  const SplitCommand split = split_command(command);
  if (split.program.empty()) return error("commande vide");
  return shell_execute(administrator ? "runas" : "open", split.program, split.arguments, helpers);
}

std::optional<std::string> helper_failure_text(PendingHelper::Kind kind, int exit_code) {
  if (kind == PendingHelper::Kind::Elevate) {
    switch (exit_code) {
      case 126: return "authentification administrateur refusée ou annulée (pkexec 126)";
      case 127: return "droits administrateur non accordés, ou programme impossible à lancer (pkexec 127)";
      case -1: return "la demande de droits administrateur a été interrompue";
      default: return std::nullopt;  // the program's own end: it did run
    }
  }
  switch (exit_code) {
    case 0: return std::nullopt;
    case 1: return "ouverture impossible : demande refusée par xdg-open (1)";
    case 2: return "ouverture impossible : fichier ou dossier introuvable (xdg-open 2)";
    case 3: return "ouverture impossible : aucun programme pour l'ouvrir (xdg-open 3)";
    case 4: return "ouverture impossible : le programme associé a échoué (xdg-open 4)";
    case -1: return "ouverture impossible : xdg-open a été interrompu";
    default: return fmt::format("ouverture impossible : xdg-open a échoué ({})", exit_code);
  }
}

Status await_helper(const PendingHelper& helper, std::chrono::milliseconds poll) {
  const platform::SystemRoots roots;
  const uint32_t pid = static_cast<uint32_t>(helper.pid);
  std::optional<int> ended;
  if (helper.kind == PendingHelper::Kind::Open) {
    ended = wait_for_end(helper.pid);
  } else {
    for (;;) {
      ended = platform::wait_child(helper.pid, poll);
      if (ended) break;
      // Past the authentication the helper becomes the program: its name changes. The
      // program may run for hours; its end is collected in the background.
      const auto name = platform::read_command_name(roots, pid);
      if (name && *name != helper.command_name) {
        try {
          std::thread([pid = helper.pid] { wait_for_end(pid); }).detach();
        } catch (const std::system_error&) {
          // Without a thread the program still runs; it is collected when we exit.
        }
        return ok_status();
      }
    }
  }
  if (auto failure = helper_failure_text(helper.kind, *ended)) return error(std::move(*failure));
  return ok_status();
}

}  // namespace mardelion
