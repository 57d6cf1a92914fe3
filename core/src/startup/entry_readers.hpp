#pragma once
// How the two kinds of reader that start autostart entries read one entry file. They disagree on
// syntax, so a file can mean one thing to one and another to the other:
// - systemd's xdg-autostart generator (sessions started by systemd): a line ends at \n, \r\n, a
//   bare \r or a NUL; a line ending in an unescaped backslash goes on with the next one (comment
//   lines in between are skipped); booleans read as systemd reads them (yes/no, on/off,
//   true/false, 1/0, y/n, t/f, any letter case); a bad boolean, a bad group header, an unknown
//   escape in a key it uses or a line that is not UTF-8 refuses the whole file, which then still
//   hides the files of its name behind it; a string key's first value counts, a boolean's last.
// - the desktop entry format's key-file syntax as GLib reads it (gnome-session's own path,
//   Xfce): a line ends at \n (one \r before it dropped); a line that is no group, comment or key,
//   a key before any group or a byte-order mark refuses the whole file; booleans are true/1 and
//   false/0; a key's last value counts; a value that is not UTF-8 or holds an unknown escape
//   cannot be read.

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mardelion {

// The keys of a desktop entry file's [Desktop Entry] group, values unescaped.
using DesktopKeys = std::map<std::string, std::string, std::less<>>;

enum class EntryReader { KeyFile, Generator };
inline constexpr EntryReader kEntryReaders[] = {EntryReader::KeyFile, EntryReader::Generator};

inline constexpr std::string_view kMainGroup = "Desktop Entry";
inline constexpr std::string_view kHiddenKey = "Hidden";
inline constexpr std::string_view kGnomeEnabledKey = "X-GNOME-Autostart-enabled";
inline constexpr std::string_view kTypeKey = "Type";
// A file may begin with one; both readers skip it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line of a file as a reader cuts it.
struct EntryLine {
  enum class Kind { Skipped, Group, Key, Invalid };  // Skipped: blank or comment
  Kind kind = Kind::Skipped;
  std::string name;          // a group's or a key's name
  std::string value;         // a key's value, trimmed as the reader trims it, escapes kept
  std::string group;         // the group a key stands in; empty before the first one
  std::size_t begin = 0;     // the bytes of the text it was cut from, line ends included
  std::size_t end = 0;
  bool in_main_group() const { return kind == Kind::Key && group == kMainGroup; }
};

std::vector<EntryLine> entry_lines(std::string_view text, EntryReader reader);

// The file as one reader reads it.
struct EntryReading {
  bool readable = false;  // the reader takes the file at all
  bool hidden = false;    // Hidden (for the generator also X-systemd-skip) as the reader reads it
  bool main_group_first = false;  // key-file readers: [Desktop Entry] is the file's first group
  // X-GNOME-Autostart-enabled there and not true for GLib (false, empty, no boolean): off for
  // gnome-session; the generator (systemd 252) does not read the key.
  bool gnome_switched_off = false;
  DesktopKeys keys;       // [Desktop Entry]; a value the reader cannot read is left out
};

EntryReading read_entry_as(std::string_view text, EntryReader reader);

// The value of `key`, empty when absent; it lives as long as `keys`.
std::string_view value_of(const DesktopKeys& keys, std::string_view key);

// What one reader does with the file at this session's login.
enum class EntryStart {
  NotHere,  // not for this desktop: another type, OnlyShowIn/NotShowIn, a missing TryExec or Exec program
  Off,      // read and left alone (hidden, switched off, nothing to run, refused)
  On,
};

// `desktops`: the session's desktop names ($XDG_CURRENT_DESKTOP). `program_exists` answers
// for TryExec and for the program Exec names, which both readers look for before they take the
// entry (GLib's app loader also wants [Desktop Entry] first and Type=Application exactly). The
// desktop's own keys are read as they always were, in each reader's view of the file:
// X-GNOME-Autostart-enabled switches it off for the key-file readers only (any value but a true
// boolean; the generator does not read it), OnlyShowIn/NotShowIn decide
// where it shows (an empty OnlyShowIn: nowhere for the key-file readers, anywhere for the
// generator, as its unit's condition does), the autostart conditions are decided at login
// and do not switch it off, and a startup phase is left to the key-file readers (gnome-session
// starts those; the generator writes no unit for them).
EntryStart entry_start(const EntryReading& reading, EntryReader reader, std::span<const std::string> desktops,
                       const std::function<bool(std::string_view)>& program_exists);

}  // namespace mardelion
