#pragma once
// The environment of a copy running as root: only variables known to be safe.
//
// Root may have been started with a user's environment (sudo -E, su -p, env HOME=…), and nothing
// tells a user's environment from root's own: a user can set HOME=/root before su -p. Whatever
// the environment names, a library loads or a program starts it: a GL driver from
// LIBGL_DRIVERS_PATH, a browser from BROWSER, any command from a PATH whose first folder is the
// user's. So, as pkexec does, root keeps an allow-list, not a list of bad variables: the
// variables below, each checked as its entry says, and nothing else. An ordinary user's copy
// keeps its environment as it is.

#include <functional>
#include <map>
#include <string>

namespace mardelion::platform {

// A whole environment: each variable's name and value.
using Environment = std::map<std::string, std::string>;

// What root's own account gives (empty: unknown).
struct RootAccount {
  std::string name;     // USER, LOGNAME
  std::string home;     // HOME where the given one is not root's alone
  std::string shell;    // SHELL
  std::string runtime;  // XDG_RUNTIME_DIR where the given one is not root's alone
};

// The PATH of every copy running as root: the system's folders, whose programs only root
// installs.
inline constexpr const char* kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The environment a process running as root keeps of `given`, and so what every program it
// starts gets. `root_alone` tells whether root alone reaches a folder (only_root_reaches).
//
// Kept, each for the reason given:
// - the display and its cookie, drawn on and read, nothing loaded from them: DISPLAY and
//   XAUTHORITY as given; WAYLAND_DISPLAY, a socket's name; DBUS_SESSION_BUS_ADDRESS only where
//   each address only connects to a socket (the "unix:" transport: another, as "unixexec:",
//   starts a program). When the user's home or runtime folder found them, they are named in
//   full: XAUTHORITY as <home>/.Xauthority, WAYLAND_DISPLAY under the runtime folder, the bus as
//   its "bus" socket;
// - language and terminal (LANG, LANGUAGE, LC_*, TERM, COLORTERM): names looked up in the
//   system's own folders, kept only without '/' (which would name files of one's choosing) and
//   '%';
// - TZ: a zone name, or a file of the system's zone folder, with no '..';
// - who this copy acts for: SUDO_UID, SUDO_GID, SUDO_USER and SUDO_COMMAND, which sudo itself
//   sets, and PKEXEC_UID: ids and names, believed only to give up rights (SUDO_EDITOR and
//   SUDO_ASKPASS, programs that sudo starts, are not kept);
// - the XDG folders where root alone reaches them: XDG_CONFIG_HOME, XDG_CACHE_HOME,
//   XDG_DATA_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR (else root's own runtime folder), and the lists
//   XDG_CONFIG_DIRS and XDG_DATA_DIRS where root alone reaches every folder they list (else the
//   system's defaults);
// - root's own HOME (the given one where root alone reaches it), USER, LOGNAME and SHELL, and
//   the fixed PATH above.
Environment root_environment(const Environment& given, const std::function<bool(const std::string&)>& root_alone,
                             const RootAccount& own);

// Run as root, replaces this process's environment with root_environment of it (root's account,
// only_root_reaches): called first thing in main, before any library reads the environment and
// before any thread exists. Does nothing for another user.
void use_root_environment();

}  // namespace mardelion::platform
