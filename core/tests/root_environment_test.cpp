// The environment of a copy running as root: only the variables known to be safe, whoever
// started it (a user's environment through sudo -E or su -p, or root's own), and so what every
// program it starts gets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

enum class Whose { User, UserInFull, Root };

// One variable of one environment: its value (none: unset) and what root keeps of it (none:
// dropped). In the texts, {u} is the user's home, {root} root's home, {shell} root's shell.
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
    {Whose::User, "XDG_CONFIG_DIRS", "/etc/xdg:{u}/xdg", nullptr},
    {Whose::User, "XDG_DATA_DIRS", "{u}/share:/usr/share", nullptr},
    {Whose::User, "DISPLAY", ":0", ":0"},
    {Whose::User, "XAUTHORITY", nullptr, "{u}/.Xauthority"},
    {Whose::User, "WAYLAND_DISPLAY", "wayland-0", "{u}/run/wayland-0"},
    {Whose::User, "DBUS_SESSION_BUS_ADDRESS", "unixexec:path={u}/bus-starter", "unix:path={u}/run/bus"},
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
    {Whose::User, "BROWSER", "{u}/browser", nullptr},
    {Whose::User, "LIBGL_DRIVERS_PATH", "{u}/dri", nullptr},
    {Whose::User, "GCONV_PATH", "{u}/gconv", nullptr},
    {Whose::User, "PYTHONPATH", "{u}/python", nullptr},
    {Whose::User, "LD_LIBRARY_PATH", "{u}/lib", nullptr},
    {Whose::User, "MESA_SHADER_CACHE_DIR", "{u}/mesa", nullptr},
    {Whose::User, "TMPDIR", "{u}/tmp", nullptr},
    // A user's environment with the display named in full; names that would be paths.
    {Whose::UserInFull, "HOME", "{u}", "{root}"},
    {Whose::UserInFull, "XDG_RUNTIME_DIR", "{u}/run", "/run/user/0"},
    {Whose::UserInFull, "XAUTHORITY", "{u}/run/gdm/Xauthority", "{u}/run/gdm/Xauthority"},
    {Whose::UserInFull, "WAYLAND_DISPLAY", "{u}/run/wayland-1", "{u}/run/wayland-1"},
    {Whose::UserInFull, "DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x;unix:path={u}/run/bus",
     "unix:abstract=/tmp/dbus-x;unix:path={u}/run/bus"},
    {Whose::UserInFull, "PKEXEC_UID", "1000", "1000"},
    {Whose::UserInFull, "TZ", "Europe/../../..{u}/zone", nullptr},
    {Whose::UserInFull, "LANG", "{u}/locale/fr", nullptr},
    {Whose::UserInFull, "TERM", "../..{u}/terminfo/x", nullptr},
    {Whose::UserInFull, "LC_MESSAGES", "fr_FR.UTF-8%n", nullptr},
    // Root's own: its folders stay, and every variable not listed goes all the same.
    {Whose::Root, "HOME", "{root}", "{root}"},
    {Whose::Root, "XDG_CACHE_HOME", "{root}/.cache", "{root}/.cache"},
    {Whose::Root, "XDG_RUNTIME_DIR", "/run/user/0", "/run/user/0"},
    {Whose::Root, "XDG_CONFIG_DIRS", "/etc/xdg", "/etc/xdg"},
    {Whose::Root, "XDG_DATA_DIRS", "/usr/local/share:/usr/share", "/usr/local/share:/usr/share"},
    {Whose::Root, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus", "unix:path=/run/user/0/bus"},
    {Whose::Root, "TZ", ":/usr/share/zoneinfo/Europe/Paris", ":/usr/share/zoneinfo/Europe/Paris"},
    {Whose::Root, "PATH", "{root}/bin:/usr/bin", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
    {Whose::Root, "MESA_SHADER_CACHE_DIR", "{root}/.cache/mesa", nullptr},
    {Whose::Root, "LD_LIBRARY_PATH", "{root}/lib", nullptr},
};

constexpr Whose kEnvironments[] = {Whose::User, Whose::UserInFull, Whose::Root};

const char* described(Whose whose) {
  switch (whose) {
    case Whose::User: return "un environnement d'utilisateur";
    case Whose::UserInFull: return "un environnement d'utilisateur, l'affichage nommé en entier";
    case Whose::Root: return "l'environnement de root";
  }
  return "";
}

struct Places {
  std::string user_home;
  platform::RootAccount root;
};

std::string filled(std::string text, const Places& places) {
  const std::vector<std::pair<std::string, std::string>> tokens = {
      {"{u}", places.user_home}, {"{root}", places.root.home}, {"{shell}", places.root.shell}};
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
  const Places places{"/home/u", {"root", "/root", "/bin/bash", "/run/user/0"}};
  // Root alone reaches the system's folders and root's; not the user's home, nor /tmp.
  const auto root_alone = [](const std::string& path) {
    return path.starts_with('/') && !path.starts_with("/home/") && !path.starts_with("/tmp/");
  };
  for (const Whose whose : kEnvironments)
    EXPECT_EQ(platform::root_environment(given_of(whose, places), root_alone, places.root), kept_of(whose, places))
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
  const Places places{home.string(), {account->name, account->home.string(), account->shell, "/run/user/0"}};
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
