// The environment of a copy running as root: only the variables known to be safe, whoever
// started it (a user's environment through sudo -E or su -p, or root's own), and so what every
// program it starts gets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "platform/process_control.hpp"
#include "platform/root_environment.hpp"
#include "platform/user_account.hpp"
#include "text/fields.hpp"

namespace mardelion {
namespace {

using platform::Environment;

enum class Whose { User, UserInFull, UserNoSession, UserOddRuntime, Root };

// One variable of one environment: its value (none: unset) and what root keeps of it (none:
// dropped). In the texts, {u} is the user's home, {r} a folder of root's alone that holds the
// folders and the file below, {root} root's account home, {shell} root's shell.
struct Row {
  Whose whose;
  const char* name;
  const char* given;
  const char* kept;
};

const Row kRows[] = {
    // A user's environment, as sudo -E or su -p leave it.
    {Whose::User, "HOME", "{u}", "{root}"},
    {Whose::User, "USER", "u", "root"},
    {Whose::User, "LOGNAME", "u", "root"},
    {Whose::User, "SHELL", "{u}/bin/zsh", "{shell}"},
    {Whose::User, "PATH", "{u}/bin:/usr/bin:/bin", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
    {Whose::User, "XDG_CONFIG_HOME", "{u}/.config", nullptr},
    {Whose::User, "XDG_CACHE_HOME", "{u}/.cache", nullptr},
    {Whose::User, "XDG_DATA_HOME", "{u}/.local/share", nullptr},
    {Whose::User, "XDG_STATE_HOME", "{u}/.local/state", nullptr},
    {Whose::User, "XDG_RUNTIME_DIR", "{u}/run", "/run/user/0"},
    {Whose::User, "XDG_CONFIG_DIRS", "{r}/xdg:{u}/xdg", nullptr},
    {Whose::User, "XDG_DATA_DIRS", "{u}/share:{r}/share", nullptr},
    {Whose::User, "DISPLAY", ":0", ":0"},
    {Whose::User, "XAUTHORITY", nullptr, "{u}/.Xauthority"},
    {Whose::User, "WAYLAND_DISPLAY", "wayland-0", "{u}/run/wayland-0"},
    {Whose::User, "DBUS_SESSION_BUS_ADDRESS", "unix:path={u}/run/bus;unixexec:path={u}/bus-starter",
     "unix:path={u}/run/bus"},
    {Whose::User, "DBUS_SYSTEM_BUS_ADDRESS", "unix:path={u}/system_bus_socket", nullptr},
    {Whose::User, "LANG", "fr_FR.UTF-8", "fr_FR.UTF-8"},
    {Whose::User, "LANGUAGE", "fr:en", "fr:en"},
    {Whose::User, "LC_TIME", "de_DE.UTF-8", "de_DE.UTF-8"},
    {Whose::User, "LC_ALL", "{u}/locale", nullptr},
    {Whose::User, "TERM", "xterm-256color", "xterm-256color"},
    {Whose::User, "COLORTERM", "truecolor", "truecolor"},
    {Whose::User, "TZ", "{u}/zone", nullptr},
    {Whose::User, "SUDO_UID", "1000", "1000"},
    {Whose::User, "SUDO_USER", "u", "u"},
    {Whose::User, "SUDO_EDITOR", "{u}/editor", nullptr},
    {Whose::User, "SUDO_ASKPASS", "{u}/askpass", nullptr},
    {Whose::User, "https_proxy", "http://proxy.exemple:3128", "http://proxy.exemple:3128"},
    {Whose::User, "HTTPS_PROXY", "http://proxy.exemple:3128", "http://proxy.exemple:3128"},
    {Whose::User, "http_proxy", "http://proxy.exemple:3128", "http://proxy.exemple:3128"},
    {Whose::User, "HTTP_PROXY", "http://proxy.exemple:3128", "http://proxy.exemple:3128"},
    {Whose::User, "all_proxy", "socks5h://proxy.exemple:1080", "socks5h://proxy.exemple:1080"},
    {Whose::User, "ALL_PROXY", "socks5h://proxy.exemple:1080", "socks5h://proxy.exemple:1080"},
    {Whose::User, "no_proxy", "localhost,.exemple", "localhost,.exemple"},
    {Whose::User, "NO_PROXY", "localhost,.exemple", "localhost,.exemple"},
    {Whose::User, "SSL_CERT_FILE", "{u}/ca.pem", nullptr},
    {Whose::User, "CURL_CA_BUNDLE", "{u}/ca.pem", nullptr},
    {Whose::User, "SSL_CERT_DIR", "{r}/certs:{u}/certs", nullptr},
    {Whose::User, "BROWSER", "{u}/browser", nullptr},
    {Whose::User, "LIBGL_DRIVERS_PATH", "{u}/dri", nullptr},
    {Whose::User, "GCONV_PATH", "{u}/gconv", nullptr},
    {Whose::User, "PYTHONPATH", "{u}/python", nullptr},
    {Whose::User, "LD_LIBRARY_PATH", "{u}/lib", nullptr},
    {Whose::User, "MESA_SHADER_CACHE_DIR", "{u}/mesa", nullptr},
    {Whose::User, "TMPDIR", "{u}/tmp", nullptr},
    {Whose::User, "GTK_THEME", "Adwaita:dark", nullptr},  // not listed, though it names no file
    // A user's environment with the display named in full; names that would be paths.
    {Whose::UserInFull, "HOME", "{u}", "{root}"},
    {Whose::UserInFull, "XDG_RUNTIME_DIR", "{u}/run", "/run/user/0"},
    {Whose::UserInFull, "XAUTHORITY", "{u}/run/gdm/Xauthority", "{u}/run/gdm/Xauthority"},
    {Whose::UserInFull, "WAYLAND_DISPLAY", "{u}/run/wayland-1", "{u}/run/wayland-1"},
    {Whose::UserInFull, "DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x;unix:path={u}/run/bus",
     "unix:abstract=/tmp/dbus-x;unix:path={u}/run/bus"},
    {Whose::UserInFull, "DBUS_SYSTEM_BUS_ADDRESS", "unix:abstract=/tmp/system-bus", nullptr},
    {Whose::UserInFull, "PKEXEC_UID", "1000", "1000"},
    {Whose::UserInFull, "TZ", "Europe/../../..{u}/zone", nullptr},
    {Whose::UserInFull, "LANG", "{u}/locale/fr", nullptr},
    {Whose::UserInFull, "LANGUAGE", "fr:{u}/locale", nullptr},
    {Whose::UserInFull, "TERM", "../..{u}/terminfo/x", nullptr},
    {Whose::UserInFull, "LC_MESSAGES", "fr_FR.UTF-8%n", nullptr},
    {Whose::UserInFull, "CURL_CA_BUNDLE", "{r}/certs/absent.pem", nullptr},
    {Whose::UserInFull, "SSL_CERT_FILE", "{r}/certs", nullptr},  // a folder
    // A user's environment naming folders the system makes only at the user's login, where only
    // root may make them now; lists with an empty entry (the working folder, to their readers).
    {Whose::UserNoSession, "XDG_RUNTIME_DIR", "{r}/user/1000", "/run/user/0"},
    {Whose::UserNoSession, "HOME", "{r}/user/1000/home", "{root}"},
    {Whose::UserNoSession, "XAUTHORITY", "{u}/.Xauthority", "{u}/.Xauthority"},
    {Whose::UserNoSession, "XDG_CACHE_HOME", "{r}/user/1000/.cache", nullptr},
    {Whose::UserNoSession, "DBUS_SESSION_BUS_ADDRESS", nullptr, "unix:path={r}/user/1000/bus"},
    {Whose::UserNoSession, "DBUS_SYSTEM_BUS_ADDRESS", "unix:path={r}/dbus/socket;tcp:host=localhost,port=1", nullptr},
    {Whose::UserNoSession, "XDG_DATA_DIRS", "{r}/share:", nullptr},
    {Whose::UserNoSession, "XDG_CONFIG_DIRS", ":{r}/xdg", nullptr},
    {Whose::UserNoSession, "TZ", ":{u}/zone", nullptr},
    // A user's runtime folder whose name would end the bus's address and start another; a list
    // with a relative entry.
    {Whose::UserOddRuntime, "XDG_RUNTIME_DIR", "/tmp/x;unixexec:path={u}/f", "/run/user/0"},
    {Whose::UserOddRuntime, "DBUS_SESSION_BUS_ADDRESS", nullptr, "unix:path=/tmp/x%3bunixexec%3apath%3d{u}/f/bus"},
    {Whose::UserOddRuntime, "XDG_DATA_DIRS", "{r}/share:share", nullptr},
    // Root's own: its folders stay, and every variable not listed goes all the same.
    {Whose::Root, "HOME", "{r}", "{r}"},
    {Whose::Root, "XDG_CACHE_HOME", "{r}/.cache", "{r}/.cache"},
    {Whose::Root, "XDG_RUNTIME_DIR", "/run/user/0", "/run/user/0"},
    {Whose::Root, "XDG_CONFIG_DIRS", "{r}/xdg", "{r}/xdg"},
    {Whose::Root, "XDG_DATA_DIRS", "{r}/local-share:{r}/share", "{r}/local-share:{r}/share"},
    {Whose::Root, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus", "unix:path=/run/user/0/bus"},
    {Whose::Root, "DBUS_SYSTEM_BUS_ADDRESS", "unix:path={r}/dbus/system_bus_socket,guid=0a1b",
     "unix:path={r}/dbus/system_bus_socket,guid=0a1b"},
    {Whose::Root, "SSL_CERT_FILE", "{r}/certs/ca.pem", "{r}/certs/ca.pem"},
    {Whose::Root, "SSL_CERT_DIR", "{r}/certs", "{r}/certs"},
    {Whose::Root, "https_proxy", "http://proxy.exemple:3128", "http://proxy.exemple:3128"},
    {Whose::Root, "TZ", ":/usr/share/zoneinfo/Europe/Paris", ":/usr/share/zoneinfo/Europe/Paris"},
    {Whose::Root, "PATH", "{r}/bin:/usr/bin", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
    {Whose::Root, "MESA_SHADER_CACHE_DIR", "{r}/.cache/mesa", nullptr},
    {Whose::Root, "LD_LIBRARY_PATH", "{r}/lib", nullptr},
};

constexpr Whose kEnvironments[] = {Whose::User, Whose::UserInFull, Whose::UserNoSession, Whose::UserOddRuntime,
                                   Whose::Root};

const char* described(Whose whose) {
  switch (whose) {
    case Whose::User: return "un environnement d'utilisateur";
    case Whose::UserInFull: return "un environnement d'utilisateur, l'affichage nommé en entier";
    case Whose::UserNoSession: return "un environnement d'utilisateur hors session, des listes à entrée vide";
    case Whose::UserOddRuntime: return "un environnement d'utilisateur au dossier d'exécution piégé";
    case Whose::Root: return "l'environnement de root";
  }
  return "";
}

// What exists of root's alone under {r}: these folders and this file, nothing else.
constexpr const char* kRootsFolders[] = {"", "/.cache", "/xdg", "/share", "/local-share", "/certs", "/dbus", "/user"};
constexpr const char* kRootsFile = "/certs/ca.pem";

struct Places {
  std::string user_home;
  std::string roots;  // {r}
  platform::RootAccount root;
};

std::string filled(std::string text, const Places& places) {
  const std::vector<std::pair<std::string, std::string>> tokens = {
      {"{u}", places.user_home}, {"{r}", places.roots}, {"{root}", places.root.home}, {"{shell}", places.root.shell}};
  for (const auto& [token, value] : tokens)
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  return text;
}

Environment given_of(Whose whose, const Places& places) {
  Environment given;
  for (const auto& row : kRows)
    if (row.whose == whose && row.given) given.emplace(row.name, filled(row.given, places));
  return given;
}

// Everything root keeps: the rows' kept values, root's account where no row names it.
Environment kept_of(Whose whose, const Places& places) {
  Environment kept = {{"HOME", places.root.home},
                      {"USER", places.root.name},
                      {"LOGNAME", places.root.name},
                      {"SHELL", places.root.shell},
                      {"XDG_RUNTIME_DIR", places.root.runtime},
                      {"PATH", platform::kRootPath}};
  for (const auto& row : kRows) {
    if (row.whose != whose) continue;
    if (row.kept) kept[row.name] = filled(row.kept, places);
    else kept.erase(row.name);
  }
  return kept;
}

TEST(RootEnvironment, OnlyVariablesKnownToBeSafeAreKeptWhoeverStartedTheCopy) {
  const Places places{"/home/u", "/srv/racine", {"root", "/root", "/bin/bash", "/run/user/0"}};
  // Root alone reaches the folders and the file of root's that exist, and no others.
  const auto in = [&](const std::vector<std::string>& list) {
    return [list](const std::string& path) { return std::find(list.begin(), list.end(), path) != list.end(); };
  };
  std::vector<std::string> folders;
  for (const char* folder : kRootsFolders) folders.push_back(places.roots + folder);
  const platform::RootReach reach{in(folders), in({places.roots + kRootsFile})};
  for (const Whose whose : kEnvironments)
    EXPECT_EQ(platform::root_environment(given_of(whose, places), reach, places.root), kept_of(whose, places))
        << described(whose);
}

// The environment of this process as `env` (found through the PATH) prints it.
Environment printed_environment(const std::string& output) {
  Environment printed;
  for (const auto& line : text::split_list(output, '\n')) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) printed.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return printed;
}

// The whole environment replaced by `given`.
void set_environment(const Environment& given) {
  ::clearenv();
  for (const auto& [name, value] : given) ::setenv(name.c_str(), value.c_str(), 1);
}

// Root started with each environment: the process keeps the list alone, and a program it starts
// by name is the system's, never one of the user's first folder on the PATH, and gets what the
// process kept. An ordinary user's copy keeps its environment as it is.
TEST(RootEnvironment, TheProcessAndTheProgramsItStartsKeepTheListAlone) {
  testing::KeptEnvironment whole;
  if (::geteuid() != 0) {
    const Environment before = platform::process_environment();
    platform::use_root_environment();
    EXPECT_EQ(platform::process_environment(), before);
    return;
  }
  const auto account = platform::user_account(0);
  ASSERT_TRUE(account.has_value());
  testing::FixtureTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const auto home = tree.mkdir("home");
  // The user's own `env`, first on the user's PATH: it leaves a mark when it runs.
  const auto planted = tree.write("home/bin/env", "#!/bin/sh\ntouch " + tree.path("ran").string() + "\n");
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  for (const char* folder : {"home", "home/bin"}) ASSERT_EQ(::chown(tree.path(folder).c_str(), 65534, 65534), 0);
  for (const char* folder : kRootsFolders) ASSERT_EQ(::chmod(tree.mkdir(std::string("racine") + folder).c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.write(std::string("racine") + kRootsFile, "").c_str(), 0644), 0);
  const Places places{home.string(), tree.path("racine").string(),
                      {account->name, account->home.string(), account->shell, "/run/user/0"}};
  for (const Whose whose : kEnvironments) {
    SCOPED_TRACE(described(whose));
    set_environment(given_of(whose, places));
    platform::use_root_environment();
    const Environment kept = platform::process_environment();
    EXPECT_EQ(kept, kept_of(whose, places));
    const auto started = platform::run_and_read({"env"});
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started->exit_code, 0);
    EXPECT_EQ(printed_environment(started->output), kept);
    EXPECT_FALSE(std::filesystem::exists(tree.path("ran")));
  }
}

}  // namespace
}  // namespace mardelion
