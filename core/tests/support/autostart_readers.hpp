#pragma once
// The two kinds of reader that start autostart entries, run for real as test oracles: systemd's
// xdg-autostart generator (which units it writes for the entries of an XDG folder tree) and
// GLib's key-file parser (how it reads each file, through Debian's python3-gi). Both come with
// the packages the setup script installs; a test skips with the reason when one is missing.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture_tree.hpp"

extern char** environ;

namespace mardelion::testing {

inline constexpr const char* kAutostartGenerator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
inline constexpr const char* kSystemPython = "/usr/bin/python3";

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output; standard error is dropped
};

// Runs `argv` (a full path first) with this process's environment plus `env`, and waits.
inline ProgramRun run_program(const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ProgramRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  return run;
}

// Why the oracles cannot run here, if they cannot.
inline std::optional<std::string> autostart_readers_unavailable() {
  if (::access(kAutostartGenerator, X_OK) != 0) return std::string("no ") + kAutostartGenerator + " (package systemd)";
  if (run_program({kSystemPython, "-c", "from gi.repository import GLib"}).status != 0)
    return "no GLib for /usr/bin/python3 (package python3-gi)";
  return std::nullopt;
}

// The entry files the generator writes a unit for, as it names them (each unit's SourcePath),
// with XDG_CONFIG_HOME and XDG_CONFIG_DIRS set to the folders given.
inline std::set<std::string> generator_units(const std::filesystem::path& config_home,
                                             const std::vector<std::filesystem::path>& config_dirs) {
  FixtureTree out;
  std::string dirs;
  for (const auto& d : config_dirs) {
    if (!dirs.empty()) dirs += ':';
    dirs += d.string();
  }
  const auto late = out.mkdir("late");
  run_program({kAutostartGenerator, out.mkdir("normal").string(), out.mkdir("early").string(), late.string()},
              {{"XDG_CONFIG_HOME", config_home.string()}, {"XDG_CONFIG_DIRS", dirs}});
  std::set<std::string> sources;
  for (const auto& unit : std::filesystem::directory_iterator(late)) {
    if (unit.path().extension() != ".service") continue;
    std::ifstream in(unit.path());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("SourcePath=")) sources.insert(line.substr(11));
  }
  return sources;
}

// One file as GLib's key-file parser reads it.
struct GlibReading {
  bool loads = false;
  std::optional<bool> hidden;   // missing or not a boolean: nothing
  std::optional<bool> enabled;  // X-GNOME-Autostart-enabled as gnome-session reads it: there and
                                // not true (false, or no boolean) is false; missing: nothing
  bool exec = false;            // a readable Exec that is not blank
  std::optional<std::string> type;
  std::optional<std::string> try_exec;
  bool app = false;  // GLib's app loader takes it (Type, the first group, the programs)

  // Whether a key-file reader starts it at login (for this desktop): GLib's app loader takes the
  // file, neither Hidden nor X-GNOME-Autostart-enabled switches it off, and it has a command.
  bool starts() const { return loads && app && hidden != true && enabled != false && exec; }
};

inline std::vector<GlibReading> glib_readings(const std::vector<std::filesystem::path>& files) {
  const char* source = std::getenv("MARDELION_SOURCE_DIR");
  std::vector<std::string> argv{kSystemPython, std::string(source ? source : ".") + "/core/tests/support/glib_key_file.py"};
  for (const auto& f : files) argv.push_back(f.string());
  std::istringstream lines(run_program(argv).output);
  std::vector<GlibReading> readings;
  auto flag = [](const std::string& f) -> std::optional<bool> {
    if (f == "-") return std::nullopt;
    return f == "1";
  };
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
    fields.resize(7);
    GlibReading r;
    r.loads = fields[0] == "1";
    r.hidden = flag(fields[1]);
    r.enabled = flag(fields[2]);
    r.exec = fields[3] == "1";
    if (fields[4] != "-") r.type = fields[4];
    if (fields[5] != "-") r.try_exec = fields[5];
    r.app = fields[6] == "1";
    readings.push_back(std::move(r));
  }
  readings.resize(files.size());
  return readings;
}

}  // namespace mardelion::testing
