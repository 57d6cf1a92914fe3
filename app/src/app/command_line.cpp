/*
 * Turns the argument list into a CommandLine: a one-shot mode, checked in fixed priority, ends the
 * reading; otherwise the tray flag, a screenshot folder and the restart flag are read.
 */
#include "app/command_line.hpp"

#include <algorithm>

namespace mardelion {
namespace {

bool has(const std::vector<std::string>& args, const char* wanted) {
  return std::find(args.begin(), args.end(), wanted) != args.end();
}

bool first_with_count(const std::vector<std::string>& args, const char* mode, std::size_t count) {
  return args.size() == count && args.front() == mode;
}

std::optional<std::string> one_shot_mode(const std::vector<std::string>& args) {
  // Order decides which mode wins: either taskmgr switch anywhere beats an update stage, and
  // --cleanup comes last.
  if (has(args, "--set-taskmgr")) return "--set-taskmgr";
  if (has(args, "--unset-taskmgr")) return "--unset-taskmgr";
  if (first_with_count(args, "--apply-update", 4)) return "--apply-update";
  if (first_with_count(args, "--finish-update", 3)) return "--finish-update";
  if (first_with_count(args, "--verify-release", 3)) return "--verify-release";
  if (has(args, "--cleanup")) return "--cleanup";
  return std::nullopt;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  line.one_shot_mode = one_shot_mode(args);
  if (line.one_shot_mode) return line;
  line.launch.start_in_tray = has(args, "--tray");
  const auto screenshot = std::find(args.begin(), args.end(), "--screenshot");
  // A --screenshot that is the last argument has no folder, so it is ignored and --restart is read
  // as usual.
  if (screenshot != args.end() && std::next(screenshot) != args.end()) {
    line.launch.screenshot_dir = std::filesystem::path(*std::next(screenshot));
  } else {
    line.restart = has(args, "--restart");
  }
  return line;
}

}  // namespace mardelion
