/*
 * Looks up the desktop tools once per run, each on first use, and starts one without waiting. For
 * each tool, the first candidate command whose program is found wins, with its first word replaced
 * by the found path.
 */
#include "actions/desktop_tools.hpp"

#include "platform/autostart.hpp"
#include "platform/process_control.hpp"

namespace mardelion {
namespace {

using Command = std::vector<std::string>;

std::optional<Command> first_installed(std::initializer_list<Command> candidates) {
  for (const auto& c : candidates)
    if (auto program = platform::find_program(c.front())) {
      Command found = c;
      found.front() = *program;
      return found;
    }
  return std::nullopt;
}

}  // namespace

const std::optional<std::vector<std::string>>& account_settings_command() {
  // Held in a function-local static, so the search runs only on the first call; a program
  // installed later is not seen until restart.
  static const auto command = first_installed({{"gnome-control-center", "user-accounts"}, {"systemsettings", "kcm_users"}});
  return command;
}

const std::optional<std::vector<std::string>>& service_manager_command() {
  static const auto command = first_installed({{"systemadm"}});
  return command;
}

Status open_desktop_tool(const std::vector<std::string>& command) { return platform::spawn_detached(command); }

}  // namespace mardelion
