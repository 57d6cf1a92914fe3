#pragma once
// Where the desktop looks for the programs to start with a session (the XDG autostart
// folders), which desktop runs, and finding a program on the PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mardelion::platform {

struct AutostartFolders {
  std::filesystem::path user;                 // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart
  std::vector<std::filesystem::path> system;  // <each of $XDG_CONFIG_DIRS, else /etc/xdg>/autostart
  std::vector<std::string> desktops;          // $XDG_CURRENT_DESKTOP, split at ':'
};

AutostartFolders autostart_folders();

// The full path of an executable program: `name` itself when it holds a '/', else the first
// match in $PATH. Nothing when there is none.
std::optional<std::string> find_program(std::string_view name);

}  // namespace mardelion::platform
