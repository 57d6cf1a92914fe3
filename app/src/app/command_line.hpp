#pragma once
// What the command line asks for: a one-shot mode that ends the process, or a window start
// with its launch options. Arguments are compared whole, exactly and case-sensitively; one
// that matches nothing is ignored.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mardelion {

struct HeldInstance;

struct LaunchOptions {
  std::optional<std::filesystem::path> screenshot_dir;  // present = screenshot mode
  bool start_in_tray = false;                           // some argument is "--tray"
  // Held by the first copy for the whole run; its listener hands the App the requests of later
  // copies ("show yourself", "hand over").
  std::shared_ptr<HeldInstance> instance;
};

struct CommandLine {
  // The one-shot mode that wins, by its switch ("--cleanup"); absent for a window start.
  std::optional<std::string> one_shot_mode;
  LaunchOptions launch;
  bool restart = false;  // "--restart", only outside the screenshot mode
};

// `args` without the program's own path.
CommandLine read_command_line(const std::vector<std::string>& args);

}  // namespace mardelion
