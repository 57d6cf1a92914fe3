#pragma once
// Where the desktop looks for the programs to start with a session (the XDG autostart
// folders), which desktop runs, and finding a program on the PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mardelion::platform {

// A base folder of the user's as the XDG rules find it: `xdg_value` when it is an absolute
// path, else `home`/`home_relative` when `home` is one; nothing otherwise (a relative one would
// follow the working folder). Null values are unset variables.
std::optional<std::filesystem::path> xdg_base_folder(const char* xdg_value, const char* home,
                                                     std::string_view home_relative);

// The user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config). The first form takes
// the two variables' values.
std::optional<std::filesystem::path> user_config_folder(const char* xdg_config_home, const char* home);
std::optional<std::filesystem::path> user_config_folder();
inline constexpr const char* kNoConfigFolderText = "dossier de configuration introuvable (HOME non défini)";

struct AutostartFolders {
  std::filesystem::path user;                 // <user_config_folder>/autostart; empty when there is none
  std::vector<std::filesystem::path> system;  // <each of $XDG_CONFIG_DIRS, else /etc/xdg>/autostart
  std::vector<std::string> desktops;          // $XDG_CURRENT_DESKTOP, split at ':'
};

AutostartFolders autostart_folders();

// The full path of an executable program: `name` itself when it holds a '/', else the first
// match in $PATH. Nothing when there is none.
std::optional<std::string> find_program(std::string_view name);

}  // namespace mardelion::platform
