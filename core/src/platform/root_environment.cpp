#include "platform/root_environment.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/bus_address.hpp"
#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

// How a variable is checked before root keeps it.
enum class Check {
  None,         // nothing is loaded or started from it
  Name,         // a name the system looks up in its own folders: no '/' and no '%'
  Zone,         // TZ
  SocketBus,      // a bus reached through a socket only
  RootSocketBus,  // a bus reached through a socket in a folder of root's alone only
  RootFolder,     // a folder that exists, root's alone
  RootFolders,    // a list of folders, each one so
  RootFile,       // a file that exists, root's alone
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
    // The system bus, believed for services and sessions: only a socket that root alone could
    // have made.
    {"DBUS_SYSTEM_BUS_ADDRESS", Check::RootSocketBus},
    // Proxies, an address and a list of hosts: nothing is loaded or started from them, and what
    // comes through them is checked (TLS; an update by its signature).
    {"http_proxy", Check::None},
    {"https_proxy", Check::None},
    {"all_proxy", Check::None},
    {"no_proxy", Check::None},
    {"HTTP_PROXY", Check::None},
    {"HTTPS_PROXY", Check::None},
    {"ALL_PROXY", Check::None},
    {"NO_PROXY", Check::None},
    // The authorities TLS believes: root's alone, or a user would choose whom root trusts.
    {"SSL_CERT_FILE", Check::RootFile},
    {"CURL_CA_BUNDLE", Check::RootFile},
    {"SSL_CERT_DIR", Check::RootFolders},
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
    // Folders that exist and root alone reaches: what is read or made there is root's own. One
    // that does not exist yet may be made later for a user (/run/user/<uid> at login).
    {"HOME", Check::RootFolder},
    {"XDG_CONFIG_HOME", Check::RootFolder},
    {"XDG_CACHE_HOME", Check::RootFolder},
    {"XDG_DATA_HOME", Check::RootFolder},
    {"XDG_STATE_HOME", Check::RootFolder},
    {"XDG_RUNTIME_DIR", Check::RootFolder},
    // Lists whose entries count as the machine's (autostart entries, desktop entries that
    // open files): kept only where every entry, as their readers split them, is such a folder,
    // else the system's defaults. GLib reads an empty entry as the working folder.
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
bool is_socket_bus(std::string_view text) {
  const auto addresses = parse_bus_addresses(text);
  return addresses && std::all_of(addresses->begin(), addresses->end(), [](const BusAddress& a) {
           return a.transport == "unix" && (a.value("path") || a.value("abstract"));
         });
}

// Every address of the list is a socket in a folder of root's alone: not an abstract one, which
// anyone may bind.
bool is_root_socket_bus(std::string_view text, const RootReach& reach) {
  const auto addresses = parse_bus_addresses(text);
  return addresses && std::all_of(addresses->begin(), addresses->end(), [&](const BusAddress& a) {
           const auto path = a.value("path");
           if (a.transport != "unix" || !path || a.value("abstract")) return false;
           const std::filesystem::path socket(*path);
           const auto name = socket.filename();
           return socket.is_absolute() && !name.empty() && name != "." && name != ".." &&
                  reach.folder(socket.parent_path().string());
         });
}

bool passes(Check check, const std::string& value, const RootReach& reach) {
  switch (check) {
    case Check::None: return true;
    case Check::Name: return value.find_first_of("/%") == std::string::npos;
    case Check::Zone: return is_system_zone(value);
    case Check::SocketBus: return is_socket_bus(value);
    case Check::RootSocketBus: return is_root_socket_bus(value, reach);
    case Check::RootFolder: return reach.folder(value);
    case Check::RootFolders: {
      const auto folders = text::split_list(value, ':', text::EmptyEntries::Kept);
      return std::all_of(folders.begin(), folders.end(), reach.folder);
    }
    case Check::RootFile: return reach.file(value);
  }
  return false;
}

}  // namespace

Environment root_environment(const Environment& given, const RootReach& reach, const RootAccount& own) {
  Environment kept;
  for (const auto& [name, value] : given)
    if (const auto check = check_of(name); check && passes(*check, value, reach)) kept.emplace(name, value);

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
  // socket and the session bus: they stay reached, named in full. The bus's folder is escaped as
  // an address carries it: a bare ';' there would start an address of the user's choosing.
  if (const auto home = users("HOME"); home && value("XAUTHORITY").empty()) set("XAUTHORITY", *home + "/.Xauthority");
  if (const auto runtime = users("XDG_RUNTIME_DIR")) {
    if (const auto display = value("WAYLAND_DISPLAY"); !display.empty() && !display.starts_with('/'))
      set("WAYLAND_DISPLAY", *runtime + "/" + display);
    if (value("DBUS_SESSION_BUS_ADDRESS").empty()) set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + escaped_bus_value(*runtime + "/bus"));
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
