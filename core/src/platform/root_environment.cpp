#include "platform/root_environment.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

// How a variable is checked before root keeps it.
enum class Check {
  None,         // nothing is loaded or started from it
  Name,         // a name the system looks up in its own folders: no '/' and no '%'
  Zone,         // TZ
  SocketBus,    // a bus reached through a socket only
  RootFolder,   // a folder, root's alone
  RootFolders,  // a list of folders, each root's alone
};

struct KeptVariable {
  std::string_view name;  // "LC_*": every name that begins with "LC_"
  Check check;
};

// The whole list, each entry with why it is safe; a variable not named here is dropped.
// root_environment then sets root's own USER, LOGNAME, SHELL and PATH, and HOME and
// XDG_RUNTIME_DIR where the given ones were not kept.
constexpr KeptVariable kKeptVariables[] = {
    // The display drawn on and the cookie read for it: nothing is loaded from them.
    {"DISPLAY", Check::None},
    {"XAUTHORITY", Check::None},
    // The compositor's socket, connected to.
    {"WAYLAND_DISPLAY", Check::None},
    // The session bus, where every address only connects to a socket ("unixexec:" starts a
    // program, "autolaunch:" another).
    {"DBUS_SESSION_BUS_ADDRESS", Check::SocketBus},
    // Names of languages and terminals, looked up in the system's own folders: without '/' they
    // name no file of one's choosing.
    {"LANG", Check::Name},
    {"LANGUAGE", Check::Name},
    {"LC_*", Check::Name},
    {"TERM", Check::Name},
    {"COLORTERM", Check::Name},
    // A zone name, or a file of the system's zone folder.
    {"TZ", Check::Zone},
    // Who this copy acts for, as sudo and pkexec set it: ids and names, believed only to give up
    // rights. Not SUDO_EDITOR nor SUDO_ASKPASS, programs that sudo starts.
    {"SUDO_UID", Check::None},
    {"SUDO_GID", Check::None},
    {"SUDO_USER", Check::None},
    {"SUDO_COMMAND", Check::None},
    {"PKEXEC_UID", Check::None},
    // Folders that root alone reaches: what is read or made there is root's own.
    {"HOME", Check::RootFolder},
    {"XDG_CONFIG_HOME", Check::RootFolder},
    {"XDG_CACHE_HOME", Check::RootFolder},
    {"XDG_DATA_HOME", Check::RootFolder},
    {"XDG_STATE_HOME", Check::RootFolder},
    {"XDG_RUNTIME_DIR", Check::RootFolder},
    // Lists whose entries count as the machine's (autostart entries, desktop entries that
    // open files): kept only where root alone reaches every folder, else the system's defaults.
    {"XDG_CONFIG_DIRS", Check::RootFolders},
    {"XDG_DATA_DIRS", Check::RootFolders},
};

std::optional<Check> check_of(std::string_view name) {
  for (const auto& kept : kKeptVariables) {
    const bool matches = kept.name.ends_with('*') ? name.starts_with(kept.name.substr(0, kept.name.size() - 1))
                                                  : name == kept.name;
    if (matches) return kept.check;
  }
  return std::nullopt;
}

// A zone name, or a file of the system's zone folder: never a file of one's choosing.
bool is_system_zone(std::string_view zone) {
  if (zone.size() > 255 || zone.find("..") != std::string_view::npos) return false;
  if (std::any_of(zone.begin(), zone.end(), [](char c) { return c <= ' ' || c == 0x7f; })) return false;
  if (zone.starts_with(':')) zone.remove_prefix(1);
  return !zone.starts_with('/') || zone.starts_with("/usr/share/zoneinfo/");
}

// Every address of the list only connects to a socket.
bool is_socket_bus(std::string_view addresses) {
  const auto list = text::split_list(addresses, ';');
  return !list.empty() && std::all_of(list.begin(), list.end(), [](const std::string& a) { return a.starts_with("unix:"); });
}

bool passes(Check check, const std::string& value, const std::function<bool(const std::string&)>& root_alone) {
  switch (check) {
    case Check::None: return true;
    case Check::Name: return value.find_first_of("/%") == std::string::npos;
    case Check::Zone: return is_system_zone(value);
    case Check::SocketBus: return is_socket_bus(value);
    case Check::RootFolder: return root_alone(value);
    case Check::RootFolders: {
      const auto folders = text::split_list(value, ':');
      return !folders.empty() && std::all_of(folders.begin(), folders.end(), root_alone);
    }
  }
  return false;
}

}  // namespace

Environment root_environment(const Environment& given, const std::function<bool(const std::string&)>& root_alone,
                             const RootAccount& own) {
  Environment kept;
  for (const auto& [name, value] : given)
    if (const auto check = check_of(name); check && passes(*check, value, root_alone)) kept.emplace(name, value);

  const auto value = [&](const char* name) {
    const auto found = kept.find(name);
    return found == kept.end() ? std::string() : found->second;
  };
  const auto set = [&](const char* name, const std::string& text) {
    if (!text.empty()) kept[name] = text;
  };
  // A folder of the user's that root did not keep.
  const auto users = [&](const char* name) -> std::optional<std::string> {
    const auto found = given.find(name);
    if (found == given.end() || kept.contains(name) || !found->second.starts_with('/')) return std::nullopt;
    return found->second;
  };
  // The user's home found the display's cookie, and the user's runtime folder the compositor's
  // socket and the session bus: they stay reached, named in full.
  if (const auto home = users("HOME"); home && value("XAUTHORITY").empty()) set("XAUTHORITY", *home + "/.Xauthority");
  if (const auto runtime = users("XDG_RUNTIME_DIR")) {
    if (const auto display = value("WAYLAND_DISPLAY"); !display.empty() && !display.starts_with('/'))
      set("WAYLAND_DISPLAY", *runtime + "/" + display);
    if (value("DBUS_SESSION_BUS_ADDRESS").empty()) set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + *runtime + "/bus");
  }
  if (!kept.contains("HOME")) set("HOME", own.home);
  if (!kept.contains("XDG_RUNTIME_DIR")) set("XDG_RUNTIME_DIR", own.runtime);
  set("USER", own.name);
  set("LOGNAME", own.name);
  set("SHELL", own.shell);
  set("PATH", kRootPath);
  return kept;
}

}  // namespace mardelion::platform
