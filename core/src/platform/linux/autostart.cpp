/*
 * Finds the user's configuration folder, the XDG autostart folders and desktop names, and programs
 * by name the way a PATH search does, all from this process's environment.
 */
#include "platform/autostart.hpp"

#include <unistd.h>

#include <cstdlib>

#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Folders are excluded because their execute bit means search permission, so access(X_OK) alone
// would accept them.
bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path); }

}  // namespace

std::optional<std::filesystem::path> xdg_base_folder(const char* xdg_value, const char* home,
                                                     std::string_view home_relative) {
  // A variable is used only when it holds an absolute path. A relative or empty XDG value falls
  // back to the home folder, and a relative home gives none.
  if (xdg_value && *xdg_value == '/') return std::filesystem::path(xdg_value);
  if (home && *home == '/') return std::filesystem::path(home) / home_relative;
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_folder(const char* xdg_config_home, const char* home) {
  return xdg_base_folder(xdg_config_home, home, ".config");
}

std::optional<std::filesystem::path> user_config_folder() {
  return user_config_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

AutostartFolders autostart_folders() {
  AutostartFolders f;
  if (const auto config = user_config_folder()) f.user = *config / "autostart";
  auto dirs = text::split_list(variable("XDG_CONFIG_DIRS"), ':');
  if (dirs.empty()) dirs.push_back("/etc/xdg");
  for (const auto& d : dirs)
    if (d.front() == '/') f.system.push_back(std::filesystem::path(d) / "autostart");
  f.desktops = text::split_list(variable("XDG_CURRENT_DESKTOP"), ':');
  return f;
}

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name containing a slash is taken as a path and never searched for in PATH. An unset or empty
  // PATH searches a fixed default list.
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (executable(path)) return path;
    return std::nullopt;
  }
  std::string search = variable("PATH");
  if (search.empty()) search = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& dir : text::split_list(search, ':')) {
    std::string path = dir + "/" + std::string(name);
    if (executable(path)) return path;
  }
  return std::nullopt;
}

}  // namespace mardelion::platform
