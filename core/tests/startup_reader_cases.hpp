#pragma once
// A table of autostart entries on which the two readers that start them part ways, written into
// a temporary XDG tree, and what each reader really does with them (autostart_readers.hpp).

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "autostart_readers.hpp"
#include "fixture_tree.hpp"
#include "startup/startup.hpp"

namespace mardelion::testing {

inline const std::string kEntry = "[Desktop Entry]\nType=Application\nExec=/bin/true\n";

inline std::string padded(std::string text, size_t bytes) {
  while (text.size() < bytes) text += "# padding, as much as a program likes to write\n";
  return text;
}

// One entry: the user's file and the machine's of its name ("" for none).
struct ReaderCase {
  std::string id;
  std::string user;
  std::string machine;
  bool decided_at_login = false;  // the key-file readers' desktop rules decide it (OnlyShowIn)
};

// Every way the readers' syntaxes part that a file can use, and the plain cases around them.
inline std::vector<ReaderCase> reader_cases() {
  const std::string& e = kEntry;
  const std::string no_exec = "[Desktop Entry]\nType=Application\n";
  return {
      {"plain", e, ""},
      {"hidden", e + "Hidden=true\n", ""},
      // A continued line carries the next one off for the generator alone.
      {"continued-into-hidden", e + "Comment=fin \\\nHidden=true\n", ""},
      {"continued-past-a-comment", e + "Comment=fin \\\n# note\nHidden=true\n", ""},
      {"continued-past-cr", e + "Comment=fin \\\n\rHidden=true\n", ""},
      {"continued-into-exec", "[Desktop Entry]\nType=Application\nComment=x \\\nExec=/bin/true\n", ""},
      {"continued-into-group", e + "[Desktop Action a]\nName=a \\\n[Desktop Entry]\nHidden=true\n", ""},
      {"even-backslashes", e + "Comment=fin \\\\\nHidden=true\n", ""},
      {"machine-continued", "", e + "Comment=fin \\\nHidden=true\n"},
      // Booleans, quotes, line ends.
      {"hidden-yes", e + "Hidden=yes\n", ""},
      {"hidden-capital", e + "Hidden=True\n", ""},
      {"hidden-one", e + "Hidden=1\n", ""},
      {"hidden-quoted", e + "Hidden=\"true\"\n", ""},
      {"hidden-empty", e + "Hidden=\n", ""},
      {"hidden-vertical-tab", e + "Hidden=true\v\n", ""},
      {"hidden-continued", e + "Hidden=true \\\nX-Autre=1\n", ""},
      {"crlf", "[Desktop Entry]\r\nType=Application\r\nExec=/bin/true\r\nHidden=true\r\n", ""},
      {"bare-cr", e + "Comment=x\rHidden=true\n", ""},
      {"skip", e + "X-systemd-skip=true\n", ""},
      // What refuses a file for one reader or the other.
      {"not-utf8-hidden", e + "Comment=\xff\nHidden=true\n", ""},
      {"not-utf8-other-group", e + "[Autre]\nX=\xff\n", ""},
      {"bad-escape-name", e + "Name=a\\q\n", ""},
      {"bad-escape-type", "[Desktop Entry]\nType=Appli\\qcation\nExec=/bin/true\n", ""},
      {"garbage", e + "n'importe quoi\n", ""},
      {"garbage-hidden", e + "n'importe quoi\nHidden=true\n", ""},
      {"key-before-group", "Hidden=true\n" + e, ""},
      {"byte-order-mark", "\xEF\xBB\xBF" + e, ""},
      {"byte-order-mark-hidden", "\xEF\xBB\xBF" + e + "Hidden=true\n", ""},
      // Which value counts.
      {"first-type", e + "Type=Link\n", ""},
      {"later-hidden", e + "Hidden=true\n[Desktop Entry]\nHidden=false\n", ""},
      {"no-type", "[Desktop Entry]\nExec=/bin/true\n", ""},
      {"type-blank-after", "[Desktop Entry]\nType=Application \nExec=/bin/true\n", ""},
      {"empty-only-show-in", e + "OnlyShowIn=\n", "", true},
      // GNOME's own switch, which the generator does not read.
      {"gnome-off", e + "X-GNOME-Autostart-enabled=false\n", ""},
      {"machine-gnome-off", "", e + "X-GNOME-Autostart-enabled=false\n"},
      // Where gnome-session alone starts the entry (the generator passes over a startup phase and
      // X-systemd-skip), its switch is off for any value but a true boolean as GLib reads one.
      {"phase-gnome-no", e + "X-GNOME-Autostart-Phase=Applications\nX-GNOME-Autostart-enabled=no\n", ""},
      {"skip-gnome-capital-false", e + "X-systemd-skip=true\nX-GNOME-Autostart-enabled=False\n", ""},
      {"skip-gnome-empty", e + "X-systemd-skip=true\nX-GNOME-Autostart-enabled=\n", ""},
      {"skip-gnome-capital-true", e + "X-systemd-skip=true\nX-GNOME-Autostart-enabled=True\n", ""},
      {"skip-gnome-true-blank", e + "X-systemd-skip=true\nX-GNOME-Autostart-enabled=true \n", ""},
      {"skip-gnome-one", e + "X-systemd-skip=true\nX-GNOME-Autostart-enabled=1\n", ""},
      {"machine-phase-gnome-no", "", e + "X-GNOME-Autostart-Phase=Applications\nX-GNOME-Autostart-enabled=no\n"},
      // What GLib's app loader wants before it takes an entry, and the programs both look for.
      {"continued-hides-header", "[Autre]\nX=a \\\n" + e, ""},
      {"action-first", "[Desktop Action a]\nName=a\n" + e, ""},
      {"bare-cr-in-exec", no_exec + "Exec=/bin/true\r[x\n", ""},
      {"bare-cr-in-exec-skip", no_exec + "Exec=/bin/true\rX-systemd-skip=true\n", ""},
      {"bare-cr-in-exec-then-line", no_exec + "Exec=/bin/true\rsuite\n", ""},
      {"exec-missing", no_exec + "Exec=/nonexistent/program --x\n", ""},
      {"exec-quoted", no_exec + "Exec='/bin/true' \"a b\"\n", ""},
      {"exec-open-quote", no_exec + "Exec=\"/bin/true x\n", ""},
      {"exec-comment", no_exec + "Exec=#/bin/true\n", ""},
      {"exec-on-path", no_exec + "Exec=true --x\n", ""},
      {"large", padded(e, 70 * 1024), ""},
      {".dotted", e, ""},
      // A user's file over the machine's.
      {"override-hidden", "[Desktop Entry]\nHidden=true\n", e},
      {"override-not-utf8", "[Desktop Entry]\nHidden=true\nComment=\xff\n", e},
      {"override-hidden-false", "[Desktop Entry]\nHidden=false\n", e},
      {"override-without-exec", "[Desktop Entry]\nName=Autre\n", e},
      {"override-own", "[Desktop Entry]\nType=Application\nExec=/bin/sh -c true\n", e + "Hidden=true\n"},
  };
}

struct ReaderTruth {
  bool generator = false;
  bool key_file = false;
  bool any() const { return generator || key_file; }
};

struct ReaderTree {
  FixtureTree tree;
  platform::AutostartFolders folders;
  std::vector<ReaderCase> cases = reader_cases();

  ReaderTree() {
    folders.user = tree.mkdir("home/autostart");
    folders.system = {tree.mkdir("etc/autostart")};
    folders.desktops = {"TEST"};
    for (const auto& c : cases) {
      if (!c.user.empty()) tree.write("home/autostart/" + c.id + ".desktop", c.user);
      if (!c.machine.empty()) tree.write("etc/autostart/" + c.id + ".desktop", c.machine);
    }
  }

  // What each reader does with every case's files now.
  std::map<std::string, ReaderTruth> truth() const {
    const auto units = generator_units(tree.path("home"), {tree.path("etc")});
    std::vector<std::filesystem::path> first;
    for (const auto& c : cases) {
      const auto user = folders.user / (c.id + ".desktop");
      first.push_back(std::filesystem::exists(user) ? user : folders.system[0] / (c.id + ".desktop"));
    }
    const auto glib = glib_readings(first);
    std::map<std::string, ReaderTruth> out;
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string file = cases[i].id + ".desktop";
      out[cases[i].id] = {units.contains((folders.user / file).string()) || units.contains((folders.system[0] / file).string()),
                          glib[i].starts()};
    }
    return out;
  }

  const StartupEntry* find(const std::vector<StartupEntry>& list, const std::string& id) const {
    const auto it = std::find_if(list.begin(), list.end(), [&](const StartupEntry& e) { return e.file_id == id + ".desktop"; });
    return it == list.end() ? nullptr : &*it;
  }
};

inline std::string told(const ReaderTruth& t) {
  return std::string("generator ") + (t.generator ? "starts it" : "does not") + ", key file " +
         (t.key_file ? "starts it" : "does not");
}

}  // namespace mardelion::testing
