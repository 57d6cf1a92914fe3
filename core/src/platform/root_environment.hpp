#pragma once
// The environment of a copy running as root: only variables known to be safe.
//
// Root may have been started with a user's environment (sudo -E, su -p, env HOME=…), and nothing
// tells a user's environment from root's own: a user can set HOME=/root before su -p. Whatever
// the environment names, a library loads or a program starts it: a GL driver from
// LIBGL_DRIVERS_PATH, a browser from BROWSER, any command from a PATH whose first folder is the
// user's. So, as pkexec does, root keeps an allow-list, not a list of bad variables: the
// variables of one list, each checked as its entry says, and nothing else. An ordinary user's
// copy keeps its environment as it is.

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

// Whether root alone reaches a folder, and a file, that exist (only_root_reaches,
// only_root_reaches_file).
struct RootReach {
  std::function<bool(const std::string&)> folder;
  std::function<bool(const std::string&)> file;
};

// The environment a process running as root keeps of `given`, and so what every program it
// starts gets. The list, and why each entry is safe, is written once in root_environment.cpp:
// the display, its cookie and the session bus; a system bus of root's; language, terminal and
// zone names; proxies, and the TLS authorities that root alone reaches; who this copy acts for
// (sudo's and pkexec's ids); the XDG folders and lists that exist and root alone reaches. Then
// root's own HOME (the given one where it is kept), USER, LOGNAME, SHELL, runtime folder
// (likewise) and the fixed PATH above. Where the user's home or runtime folder found the
// display's cookie, the compositor or the session bus, they are named in full
// (<home>/.Xauthority, the socket under the runtime folder, its "bus", escaped as an address),
// so that the session stays reached.
Environment root_environment(const Environment& given, const RootReach& reach, const RootAccount& own);

// This process's environment as it stands; of two entries of one name, the first, which getenv
// finds.
Environment process_environment();

// Run as root, replaces this process's environment with root_environment of it (root's account,
// only_root_reaches): called first thing in main, before any library reads the environment and
// before any thread exists. Does nothing for another user.
void use_root_environment();

}  // namespace mardelion::platform
