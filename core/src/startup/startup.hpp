#pragma once
// The programs the desktop starts with the user's session: the XDG autostart entries of the
// user's folder and of the machine's folders, each switched on or off. Two kinds of reader start
// them and read their syntax differently (entry_readers.hpp): an entry is shown off only when
// neither starts it, and a switch takes effect for both. A file of the machine is never edited;
// entries are never added or deleted here.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.hpp"
#include "result.hpp"
#include "startup/entry_edit.hpp"
#include "startup/entry_readers.hpp"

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

// The keys of a desktop entry file's [Desktop Entry] group read leniently, values unescaped
// (\s \n \t \r \\): what can be shown of a file that no reader takes. A leading byte-order mark
// is skipped; repeated groups are merged and a later key wins over an earlier one.
DesktopKeys parse_desktop_entry(std::string_view text);

// The arguments of an Exec value: double quotes group, and \" \` \$ \\ inside them stand for
// the character; the field codes are removed (%f %F %u %U %d %D %n %N %i %v %m), %c becomes
// the entry's name, %k the entry's file, %% a percent sign.
std::vector<std::string> parse_exec(std::string_view exec, std::string_view name = {}, std::string_view file = {});

// The entries of the folders, each a regular file (links followed). A file name's first file
// (the user's folder, then the machine's in order) is what both readers read, except that the
// generator skips a name starting with a dot. The entry is on when a reader starts it, off when
// one reads it and starts nothing (switched off, no command, refused), and left out when no
// reader takes it for this desktop (another type, OnlyShowIn / NotShowIn, a missing TryExec
// or Exec program). A user's file holding only the switch keys switches the machine's entry of its name,
// which keeps its name, command and source; any other user file is an entry of its own, shown as
// the readers read it. A file too large or closed to us is shown on, a reader may start it.
// Enabled entries first, each group by the lower-cased name. Never fails: what cannot be read
// is left out.
std::vector<StartupEntry> list_startup_entries(const platform::AutostartFolders& folders);
std::vector<StartupEntry> list_startup_entries();

// Switches an entry. A machine's entry (no user file, or one holding only the switch keys) is
// switched off by the standard override (Hidden=true, with the Type GLib needs to load it), and
// on by removing it; one
// that is off by itself is switched on through a whole copy. A user's own entry changes its
// switch key only, written where both readers take it (Hidden; on also turns a false
// X-GNOME-Autostart-enabled true), every other line kept; switched on without a command of its
// own, it also takes the machine entry's keys it lacks, so that it starts. Switching off is
// refused when the file would still start for a reader, switching on when it would start for none
// (a command that no reader can run, a file that one refuses and the other cannot use).
Status set_startup_enabled(const StartupEntry& entry, bool enabled, const platform::AutostartFolders& folders);
Status set_startup_enabled(const StartupEntry& entry, bool enabled);

}  // namespace mardelion
