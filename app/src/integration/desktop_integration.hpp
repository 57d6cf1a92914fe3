#pragma once
// The two settings that live outside the settings file: starting with the session (the XDG
// autostart entry "mardelion.desktop" in the user's autostart folder, which starts the program
// in the notification area) and taking the system monitor's place (a machine-wide desktop
// entry, in a folder only root can write, that overrides the installed system monitor's entry,
// so the desktop starts Mardelion whenever the system monitor is asked for).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "update/stages.hpp"

namespace mardelion {

// Where the entries go: the user's configuration folder and the system's root. The program's
// own come from the environment (user side) and "/" (system side); tests pass temporary ones.
struct IntegrationRoots {
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
  SystemRoot system;
};

// This process's roots; the configuration folder is empty when neither variable gives one.
IntegrationRoots integration_roots();

// The system monitors whose entry may be overridden, most common first.
inline constexpr const char* kSystemMonitorEntries[] = {
    "org.gnome.SystemMonitor.desktop", "gnome-system-monitor.desktop", "org.kde.plasma-systemmonitor.desktop",
    "org.kde.ksysguard.desktop",       "mate-system-monitor.desktop",  "xfce4-taskmanager.desktop",
    "lxtask.desktop",                  "qps.desktop",
};

// A path as one argument of a desktop entry's Exec line: always between double quotes, with
// the characters that the quoting and the entry format reserve escaped.
std::string quoted_exe_path(const std::filesystem::path& exe);
// The running program's, or the file layer's error text.
Result<std::string> quoted_exe_path();

// The user's autostart entry, and its Exec line when it exists and can be read.
std::filesystem::path autostart_entry(const IntegrationRoots& roots);
std::optional<std::string> autostart_command(const IntegrationRoots& roots);
// On: writes the entry with `"<program>" --tray`, and the program as TryExec; off: deletes it.
Status set_start_with_session(bool enable, const std::filesystem::path& exe, const IntegrationRoots& roots);

// The override of the installed system monitor's entry; empty when no system monitor entry
// exists.
std::optional<std::filesystem::path> taskmgr_override_entry(const IntegrationRoots& roots);

// The Exec line of the override, whoever put it in place (this copy, another copy of this
// program or another program), when it exists and can be read: the Réglages page names it
// when it is not this copy's.
std::optional<std::string> taskmgr_override_holder(const IntegrationRoots& roots);

// Whether the override exists and its Exec line is exactly this program's quoted path.
bool taskmgr_replaced_by_us(const std::filesystem::path& exe, const IntegrationRoots& roots);

// Switches the replacement on or off. Refused when no system monitor is installed, when the
// override belongs to another program (on and off alike), when it exists but cannot be read
// (it is left alone), and, to switch on, when this copy is not installed.
Status set_taskmgr_replacement(bool enable, const std::filesystem::path& exe, const IntegrationRoots& roots);

// The same for the running program with the machine's roots.
bool taskmgr_replaced_by_us();
Status set_taskmgr_replacement(bool enable);

}  // namespace mardelion
