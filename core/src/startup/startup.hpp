#pragma once
// The programs the desktop starts with the user's session: the XDG autostart entries of the
// user's folder and of the machine's folders, each switched on or off. Switching writes the
// user's own copy of the entry with Hidden set, as the desktop's own settings do; a file of
// the machine is never edited. Entries are never added or deleted here.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.hpp"
#include "result.hpp"

namespace mardelion {

inline constexpr const char* kUserAutostartLabel = "Autostart (utilisateur)";
inline constexpr const char* kMachineAutostartLabel = "Autostart (machine)";

struct StartupEntry {
  std::string name;       // Name[fr_FR], Name[fr] or Name, else the file name without ".desktop"
  std::string command;    // Exec as written in the entry
  std::string path;       // the program Exec starts, found on the PATH; empty when not found
  std::string publisher;  // empty: desktop entries name no publisher
  std::string location;   // kUserAutostartLabel or kMachineAutostartLabel
  std::string file_id;    // "app.desktop": the file name in the folders, shared by an override
  bool enabled = true;
  bool machine = false;   // the machine's file describes the entry (the user's may switch it)
  bool operator==(const StartupEntry&) const = default;
};

// The keys of a desktop entry file's [Desktop Entry] group, values unescaped (\s \n \t \r \\).
// A leading byte-order mark is skipped; repeated groups are merged and a later key wins over an
// earlier one, as for what starts the entries.
using DesktopKeys = std::map<std::string, std::string, std::less<>>;
DesktopKeys parse_desktop_entry(std::string_view text);

// The arguments of an Exec value: double quotes group, and \" \` \$ \\ inside them stand for
// the character; the field codes are removed (%f %F %u %U %d %D %n %N %i %v %m), %c becomes
// the entry's name, %k the entry's file, %% a percent sign.
std::vector<std::string> parse_exec(std::string_view exec, std::string_view name = {}, std::string_view file = {});

// The entries of the folders, each a regular file (links followed). A file name's first file
// (the user's folder, then the machine's in order) is the entry, except that a user's file
// without an Exec of its own only switches the machine's entry: its name and command stay the
// machine's, its Hidden / X-GNOME-Autostart-enabled are the user's. Entries not shown in the
// current desktops (OnlyShowIn, NotShowIn) and those whose TryExec program is missing are
// left out; Hidden or
// X-GNOME-Autostart-enabled=false mean switched off. Enabled entries first, each group by the
// lower-cased name. Never fails: what cannot be read is left out.
std::vector<StartupEntry> list_startup_entries(const platform::AutostartFolders& folders);
std::vector<StartupEntry> list_startup_entries();

// `text` with `key` set to `value` once in its [Desktop Entry] groups: written where the key
// first stood (or under the first group's header), every other line of it in those groups
// removed. A byte-order mark is dropped.
std::string with_desktop_key(std::string_view text, std::string_view key, std::string_view value);

// Writes the user's copy of the entry with Hidden=false or Hidden=true (when switching on,
// an X-GNOME-Autostart-enabled=false is turned true as well). A user's file without a command
// of its own is replaced by a copy of the machine's entry, which then takes effect.
Status set_startup_enabled(const StartupEntry& entry, bool enabled, const platform::AutostartFolders& folders);
Status set_startup_enabled(const StartupEntry& entry, bool enabled);

}  // namespace mardelion
