// Autostart entries: Exec parsing, the merge of the user's and the machine's folders, and the
// switch written as the user's override.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>

#include "startup/startup.hpp"
#include "support/fixture_tree.hpp"

namespace mardelion::testing {
namespace {

TEST(StartupExec, QuotesEscapesAndFieldCodes) {
  struct Case {
    const char* exec;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"/usr/bin/app --min", {"/usr/bin/app", "--min"}},
      {"app %U", {"app"}},
      {"app --open=%f %F %i %m", {"app", "--open="}},
      {"\"/opt/Mon Appli/run\" \"a b\" c", {"/opt/Mon Appli/run", "a b", "c"}},
      {R"(sh -c "echo \"hi\" \$HOME \\ \`x\`")", {"sh", "-c", R"(echo "hi" $HOME \ `x`)"}},
      {"app 100%% %c %k", {"app", "100%", "Mon appli", "/etc/xdg/autostart/a.desktop"}},
      {"  app   x  ", {"app", "x"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_exec(c.exec, "Mon appli", "/etc/xdg/autostart/a.desktop"), c.args) << c.exec;
}

TEST(StartupExec, DesktopFileKeysAreUnescapedAndOnlyFromTheMainGroup) {
  const auto keys = parse_desktop_entry(
      "# c\n[Desktop Entry]\nName = Appli\nExec=run\\sme \"a\\\\\\\\b\"\nHidden=true\n"
      "[Desktop Action x]\nExec=other\n");
  EXPECT_EQ(keys.at("Name"), "Appli");
  EXPECT_EQ(keys.at("Exec"), R"(run me "a\\b")");
  EXPECT_EQ(parse_exec(keys.at("Exec")), (std::vector<std::string>{"run", "me", R"(a\b)"}));
  EXPECT_EQ(keys.at("Hidden"), "true");
}

struct Folders {
  FixtureTree tree;
  platform::AutostartFolders folders;
  Folders() {
    folders.user = tree.path("home/autostart");
    folders.system = {tree.path("etc/autostart")};
    folders.desktops = {"XFCE"};
  }
  void user(const std::string& file, const std::string& text) { tree.write("home/autostart/" + file, text); }
  void machine(const std::string& file, const std::string& text) { tree.write("etc/autostart/" + file, text); }
  const StartupEntry* find(const std::vector<StartupEntry>& list, std::string_view id) {
    for (const auto& e : list)
      if (e.file_id == id) return &e;
    return nullptr;
  }
};

// What one listed entry shows.
struct Shown {
  const char* id;
  const char* name;
  const char* command;
  bool enabled;
  bool machine;
};

void expect_shown(const std::vector<StartupEntry>& list, std::span<const Shown> cases) {
  for (const auto& c : cases) {
    const auto e = std::find_if(list.begin(), list.end(), [&](const StartupEntry& x) { return x.file_id == c.id; });
    ASSERT_NE(e, list.end()) << c.id;
    EXPECT_EQ(e->name, c.name) << c.id;
    EXPECT_EQ(e->command, c.command) << c.id;
    EXPECT_EQ(e->enabled, c.enabled) << c.id;
    EXPECT_EQ(e->machine, c.machine) << c.id;
    EXPECT_EQ(e->location, c.machine ? kMachineAutostartLabel : kUserAutostartLabel) << c.id;
  }
}

std::string entry(const std::string& name, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/sh -c true\n" + extra;
}

TEST(StartupList, UserEntriesShadowMachineOnesAndRulesDecideWhatIsListed) {
  Folders f;
  f.machine("shared.desktop", entry("Partagé"));
  f.user("shared.desktop", "[Desktop Entry]\nHidden=true\n");  // an override holding Hidden alone
  f.machine("agent.desktop", entry("agent"));
  f.user("mine.desktop", entry("Mine"));
  f.machine("gnome-only.desktop", entry("Gnome", "OnlyShowIn=GNOME;\n"));
  f.user("gnome-only.desktop", "[Desktop Entry]\nHidden=true\n");  // switched, and still not here
  f.machine("xfce-only.desktop", entry("Xfce", "OnlyShowIn=GNOME;XFCE;\n"));
  f.machine("not-xfce.desktop", entry("Pas xfce", "NotShowIn=XFCE;\n"));
  f.machine("missing.desktop", entry("Absent", "TryExec=/nonexistent/program\n"));
  f.machine("gnome-off.desktop", entry("bureau", "X-GNOME-Autostart-enabled=false\n"));
  f.machine("link.desktop", "[Desktop Entry]\nType=Link\nURL=x\n");
  f.machine("readme.txt", "not an entry");

  const auto list = list_startup_entries(f.folders);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  // Enabled entries first, each group by the lower-cased name. GNOME's own switch does not hold
  // for the generator, which starts "bureau" all the same.
  EXPECT_EQ(names, (std::vector<std::string>{"agent", "bureau", "Mine", "Xfce", "Partagé"}));

  const StartupEntry* shared = f.find(list, "shared.desktop");
  ASSERT_NE(shared, nullptr);
  EXPECT_FALSE(shared->enabled);
  EXPECT_TRUE(shared->machine);
  EXPECT_EQ(shared->location, kMachineAutostartLabel);
  EXPECT_EQ(shared->command, "/bin/sh -c true");  // taken from the machine's entry
  EXPECT_EQ(shared->path, "/bin/sh");
  EXPECT_EQ(shared->publisher, "");
  const StartupEntry* mine = f.find(list, "mine.desktop");
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(mine->machine);
  EXPECT_EQ(mine->location, kUserAutostartLabel);
}

TEST(StartupList, SwitchingWritesTheUserOverrideAndTheNextListShowsIt) {
  Folders f;
  const std::string machine_text = entry("Agent", "Hidden=true\nX-GNOME-Autostart-enabled=false\n");
  f.machine("agent.desktop", machine_text);
  f.user("mine.desktop", entry("Mine", "Hidden=false\n"));
  // Off for GNOME's own readers only: the generator starts it, so it is shown on, and switching
  // it off writes the override that both readers take.
  f.machine("gnome-off.desktop", entry("Bureau", "X-GNOME-Autostart-enabled=false\n"));
  auto list = list_startup_entries(f.folders);
  ASSERT_EQ(list.size(), 3u);
  const StartupEntry gnome_off = *f.find(list, "gnome-off.desktop");
  EXPECT_TRUE(gnome_off.enabled);
  ASSERT_TRUE(set_startup_enabled(gnome_off, false, f.folders));
  EXPECT_EQ(f.tree.read("home/autostart/gnome-off.desktop"), "[Desktop Entry]\nType=Application\nHidden=true\n");
  EXPECT_FALSE(f.find(list_startup_entries(f.folders), "gnome-off.desktop")->enabled);

  const StartupEntry mine = *f.find(list, "mine.desktop");
  ASSERT_TRUE(set_startup_enabled(mine, false, f.folders));
  list = list_startup_entries(f.folders);
  EXPECT_FALSE(f.find(list, "mine.desktop")->enabled);
  EXPECT_EQ(parse_desktop_entry(f.tree.read("home/autostart/mine.desktop")).at("Hidden"), "true");

  // The machine's entry is switched on through a copy in the user's folder; its file stays.
  const StartupEntry agent = *f.find(list, "agent.desktop");
  ASSERT_FALSE(agent.enabled);
  ASSERT_TRUE(set_startup_enabled(agent, true, f.folders));
  EXPECT_EQ(f.tree.read("etc/autostart/agent.desktop"), machine_text);
  const auto keys = parse_desktop_entry(f.tree.read("home/autostart/agent.desktop"));
  EXPECT_EQ(keys.at("Hidden"), "false");
  EXPECT_EQ(keys.at("X-GNOME-Autostart-enabled"), "true");
  EXPECT_EQ(keys.at("Name"), "Agent");
  // The copy, with its own command, is now the entry the desktop reads: the user's.
  list = list_startup_entries(f.folders);
  EXPECT_TRUE(f.find(list, "agent.desktop")->enabled);
  EXPECT_FALSE(f.find(list, "agent.desktop")->machine);
  EXPECT_EQ(f.find(list, "agent.desktop")->location, kUserAutostartLabel);
}

// A machine entry that starts by itself is switched off by the standard override (Hidden, and
// the Type GLib needs), and on again by removing it: the entry stays the machine's throughout.
TEST(StartupList, SwitchingAMachineEntryOnlyOverridesItsSwitch) {
  Folders f;
  f.machine("agent.desktop", entry("Agent"));
  const StartupEntry agent = *f.find(list_startup_entries(f.folders), "agent.desktop");

  ASSERT_TRUE(set_startup_enabled(agent, false, f.folders));
  EXPECT_EQ(f.tree.read("home/autostart/agent.desktop"), "[Desktop Entry]\nType=Application\nHidden=true\n");
  const Shown off[] = {{"agent.desktop", "Agent", "/bin/sh -c true", false, true}};
  expect_shown(list_startup_entries(f.folders), off);

  ASSERT_TRUE(set_startup_enabled(agent, true, f.folders));
  EXPECT_FALSE(std::filesystem::exists(f.tree.path("home/autostart/agent.desktop")));
  const Shown on[] = {{"agent.desktop", "Agent", "/bin/sh -c true", true, true}};
  expect_shown(list_startup_entries(f.folders), on);
  // Switching on what already starts leaves nothing behind either.
  ASSERT_TRUE(set_startup_enabled(agent, true, f.folders));
  EXPECT_FALSE(std::filesystem::exists(f.tree.path("home/autostart/agent.desktop")));
}

// Each file read as what starts the entries reads it: repeated groups merged with the later key
// winning, a byte-order mark skipped, the French name; what is no regular file left out.
TEST(StartupList, FilesReadAsTheDesktopReadsThem) {
  Folders f;
  f.machine("repeated.desktop",
            "[Desktop Entry]\nType=Application\nName=Répété\nExec=/bin/sh -c old\nHidden=false\n"
            "[Desktop Action a]\nHidden=false\n[Desktop Entry]\nExec=/bin/sh -c new\nHidden=true\n");
  f.machine("bom.desktop", "\xEF\xBB\xBF[Desktop Entry]\nType=Application\nName=Bom\nExec=/bin/sh -c bom\nHidden=true\n");
  f.machine("fr-fr.desktop", entry("Updates", "Name[de]=Aktualisierung\nName[fr]=Mises à jour\nName[fr_FR]=Mises à jour (France)\n"));
  f.machine("fr.desktop", entry("Folders", "Name[fr]=Dossiers\nName[fr_CA]=Répertoires\n"));
  f.machine("other.desktop", entry("Keyring", "Name[de]=Schlüsselbund\n"));
  // A pipe must not block the listing; a pipe or folder of the user's does not hide the
  // machine's entry of its name (the desktop skips it); links are followed.
  f.tree.fifo("home/autostart/pipe.desktop");
  f.tree.fifo("home/autostart/agent.desktop");
  f.machine("agent.desktop", entry("Agent"));
  f.tree.mkdir("home/autostart/folder.desktop");
  f.tree.write("elsewhere/linked.txt", entry("Lié"));
  f.tree.symlink("home/autostart/linked.desktop", f.tree.path("elsewhere/linked.txt").string());
  f.tree.symlink("home/autostart/to-pipe.desktop", f.tree.path("home/autostart/pipe.desktop").string());

  const auto list = list_startup_entries(f.folders);
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.file_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"agent.desktop", "bom.desktop", "fr-fr.desktop", "fr.desktop", "linked.desktop",
                                           "other.desktop", "repeated.desktop"}));
  const Shown cases[] = {
      {"repeated.desktop", "Répété", "/bin/sh -c new", false, true},
      {"bom.desktop", "Bom", "/bin/sh -c bom", false, true},
      {"fr-fr.desktop", "Mises à jour (France)", "/bin/sh -c true", true, true},
      {"fr.desktop", "Dossiers", "/bin/sh -c true", true, true},
      {"other.desktop", "Keyring", "/bin/sh -c true", true, true},
      {"agent.desktop", "Agent", "/bin/sh -c true", true, true},
      {"linked.desktop", "Lié", "/bin/sh -c true", true, false},
  };
  expect_shown(list, cases);
}

// A user's file of a machine entry's name replaces it when it has its own command; one that
// only switches it keeps the machine's name and command with the user's switch.
TEST(StartupList, UserFileReplacesTheMachinesOrOnlySwitchesIt) {
  Folders f;
  f.machine("own.desktop", entry("Machine name"));
  f.user("own.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/sh -c mine\n");
  f.machine("named.desktop", entry("Machine name"));
  f.user("named.desktop", entry("Mon nom", "Name[fr]=Mon nom à moi\n"));
  f.machine("tried.desktop", entry("Essai", "TryExec=/nonexistent/program\n"));
  f.user("tried.desktop", entry("Essai"));  // the user's file names no missing program
  f.machine("gnome.desktop", entry("Gnome"));
  f.user("gnome.desktop", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");

  const Shown cases[] = {
      {"own.desktop", "own", "/bin/sh -c mine", true, false},
      {"named.desktop", "Mon nom à moi", "/bin/sh -c true", true, false},
      {"tried.desktop", "Essai", "/bin/sh -c true", true, false},
      {"gnome.desktop", "Gnome", "/bin/sh -c true", false, true},
  };
  expect_shown(list_startup_entries(f.folders), cases);
}

// A user's file over a machine entry: one holding only the switch keys switches the machine's
// entry; any other is an entry of its own, shown as the session reads it, whose switch changes
// its switch key only (and, switched on without a command, takes the machine's keys it lacks).
TEST(StartupOverrides, ShownAsTheSessionReadsThemAndSwitchedKeepingTheUsersLines) {
  const std::string machine = entry("Agent", "Name[fr]=Agent (fr)\nComment=de la machine\n");
  const std::string own = "[Desktop Entry]\nType=Application\nExec=/bin/sh -c mine\n";
  struct Case {
    const char* what;
    std::string user;
    Shown shown;                          // as listed at first
    std::optional<std::string> switched;  // the user's file after the first switch (none: removed)
    std::optional<std::string> back;      // and after switching back
  };
  const std::string standard_off = "[Desktop Entry]\nType=Application\nHidden=true\n";
  const Case cases[] = {
      {"switch keys only, off", "[Desktop Entry]\nHidden=true\n",
       {"agent.desktop", "Agent (fr)", "/bin/sh -c true", false, true}, std::nullopt, standard_off},
      // Hidden=false alone replaces the machine's entry with nothing to start.
      {"switch keys only, on", "# mis par un outil\n[Desktop Entry]\nHidden=false\n",
       {"agent.desktop", "Agent (fr)", "/bin/sh -c true", false, true}, std::nullopt, standard_off},
      {"other keys without Exec", "[Desktop Entry]\nName=Mon agent\n# à moi\nX-Perso=1\n",
       {"agent.desktop", "Mon agent", "", false, false},
       "[Desktop Entry]\nType=Application\nExec=/bin/sh -c true\nComment=de la machine\nHidden=false\n"
       "Name=Mon agent\n# à moi\nX-Perso=1\n",
       "[Desktop Entry]\nHidden=true\nType=Application\nExec=/bin/sh -c true\nComment=de la machine\n"
       "Name=Mon agent\n# à moi\nX-Perso=1\n"},
      {"with Exec", own + "X-Perso=1\n", {"agent.desktop", "agent", "/bin/sh -c mine", true, false},
       "[Desktop Entry]\nHidden=true\nType=Application\nExec=/bin/sh -c mine\nX-Perso=1\n",
       "[Desktop Entry]\nHidden=false\nType=Application\nExec=/bin/sh -c mine\nX-Perso=1\n"},
      // The generator takes the Hidden line for the end of the comment: the entry starts.
      {"with a continuation line", own + "Comment=fin \\\nHidden=true\n",
       {"agent.desktop", "agent", "/bin/sh -c mine", true, false},
       "[Desktop Entry]\nHidden=true\nType=Application\nExec=/bin/sh -c mine\nComment=fin \\\n",
       "[Desktop Entry]\nHidden=false\nType=Application\nExec=/bin/sh -c mine\nComment=fin \\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    f.machine("agent.desktop", machine);
    f.user("agent.desktop", c.user);
    const Shown first[] = {c.shown};
    auto list = list_startup_entries(f.folders);
    expect_shown(list, first);
    const StartupEntry* e = f.find(list, "agent.desktop");
    ASSERT_NE(e, nullptr);
    auto user_file = [&]() -> std::optional<std::string> {
      if (!std::filesystem::exists(f.tree.path("home/autostart/agent.desktop"))) return std::nullopt;
      return f.tree.read("home/autostart/agent.desktop");
    };
    ASSERT_TRUE(set_startup_enabled(*e, !c.shown.enabled, f.folders));
    EXPECT_EQ(user_file(), c.switched);
    list = list_startup_entries(f.folders);
    ASSERT_NE(f.find(list, "agent.desktop"), nullptr);
    EXPECT_EQ(f.find(list, "agent.desktop")->enabled, !c.shown.enabled);
    ASSERT_TRUE(set_startup_enabled(*f.find(list, "agent.desktop"), c.shown.enabled, f.folders));
    EXPECT_EQ(user_file(), c.back);
    EXPECT_EQ(f.find(list_startup_entries(f.folders), "agent.desktop")->enabled, c.shown.enabled);
  }
}

// What the desktop decides at login, read as it always was. A unit that the generator writes is
// not yet a start (its condition runs at login), and it writes none for a startup phase, which
// gnome-session starts itself; X-GNOME-Autostart-enabled is GNOME's own switch, which gnome-session
// honours and the generator does not read.
TEST(StartupList, DesktopKeysDecidedAtLogin) {
  struct Case {
    const char* id;
    const char* keys;
    bool listed;
    bool enabled;
  };
  const Case cases[] = {
      {"only-here", "OnlyShowIn=GNOME;XFCE;\n", true, true},
      {"only-elsewhere", "OnlyShowIn=GNOME;\n", false, false},
      {"not-here", "NotShowIn=XFCE;\n", false, false},
      {"phase", "X-GNOME-Autostart-Phase=Applications\n", true, true},
      {"gnome-off", "X-GNOME-Autostart-enabled=false\n", true, true},  // the generator starts it
      {"gnome-no", "X-GNOME-Autostart-enabled=no\n", true, true},  // off for GNOME, the generator starts it
      {"gnome-condition", "X-GNOME-Autostart-Condition=unless-exists fichier\n", true, true},
      {"kde-condition", "X-KDE-autostart-condition=kdeglobals:Groupe:Clé:false\n", true, true},
      {"try-missing", "TryExec=/nonexistent/program\n", false, false},
  };
  Folders f;
  for (const auto& c : cases) f.machine(std::string(c.id) + ".desktop", entry(c.id, c.keys));
  const auto list = list_startup_entries(f.folders);
  for (const auto& c : cases) {
    const StartupEntry* e = f.find(list, std::string(c.id) + ".desktop");
    EXPECT_EQ(e != nullptr, c.listed) << c.id;
    if (e) {
      EXPECT_EQ(e->enabled, c.enabled) << c.id;
    }
  }
}

// A switch takes effect for a reader that merges repeated groups with the later key winning,
// and for one that lets the user's file replace the machine's whole.
TEST(StartupList, SwitchingWritesTheKeyOnceInAFileThatStartsSomething) {
  Folders f;
  f.machine("repeated.desktop",
            "[Desktop Entry]\nType=Application\nName=R\nExec=/bin/sh -c r\nHidden=false\n"
            "X-GNOME-Autostart-enabled=true\n[Desktop Action a]\nHidden=keep\n"
            "[Desktop Entry]\nHidden=true\nX-GNOME-Autostart-enabled=false\nHidden = true\n");
  f.user("bom.desktop", "\xEF\xBB\xBF[Desktop Entry]\nType=Application\nName=Bom\nExec=/bin/sh -c bom\n");
  f.machine("switched.desktop", entry("Commuté"));
  f.user("switched.desktop", "[Desktop Entry]\nHidden=true\n");
  f.machine("piped.desktop", entry("Tube"));
  f.tree.fifo("home/autostart/piped.desktop");
  auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  auto list = list_startup_entries(f.folders);

  ASSERT_TRUE(set_startup_enabled(*f.find(list, "repeated.desktop"), true, f.folders));
  const std::string repeated = f.tree.read("home/autostart/repeated.desktop");
  EXPECT_EQ(count(repeated, "Hidden"), 2u) << repeated;  // ours and the action group's
  EXPECT_EQ(count(repeated, "Hidden=false"), 1u) << repeated;
  EXPECT_EQ(count(repeated, "Hidden=keep"), 1u) << repeated;
  EXPECT_EQ(count(repeated, "X-GNOME-Autostart-enabled"), 1u) << repeated;
  EXPECT_EQ(parse_desktop_entry(repeated).at("X-GNOME-Autostart-enabled"), "true");

  ASSERT_TRUE(set_startup_enabled(*f.find(list, "bom.desktop"), false, f.folders));
  const std::string bom = f.tree.read("home/autostart/bom.desktop");
  EXPECT_EQ(bom, "[Desktop Entry]\nHidden=true\nType=Application\nName=Bom\nExec=/bin/sh -c bom\n");

  // An override without a command would replace the machine's entry with nothing to start:
  // switching on removes it, and the machine's entry starts again.
  ASSERT_TRUE(set_startup_enabled(*f.find(list, "switched.desktop"), true, f.folders));
  EXPECT_FALSE(std::filesystem::exists(f.tree.path("home/autostart/switched.desktop")));

  // A pipe at the entry's name in the user's folder is replaced, never waited on.
  ASSERT_TRUE(set_startup_enabled(*f.find(list, "piped.desktop"), false, f.folders));
  EXPECT_EQ(f.tree.read("home/autostart/piped.desktop"), "[Desktop Entry]\nType=Application\nHidden=true\n");

  list = list_startup_entries(f.folders);
  EXPECT_TRUE(f.find(list, "repeated.desktop")->enabled);
  EXPECT_FALSE(f.find(list, "bom.desktop")->enabled);
  EXPECT_TRUE(f.find(list, "switched.desktop")->enabled);
  EXPECT_FALSE(f.find(list, "piped.desktop")->enabled);
}

TEST(StartupList, SwitchErrors) {
  Folders f;
  StartupEntry gone;
  gone.file_id = "gone.desktop";
  EXPECT_EQ(set_startup_enabled(gone, false, f.folders).error(), "l'entrée gone.desktop n'existe plus");
  StartupEntry sneaky;
  sneaky.file_id = "../../x.desktop";
  EXPECT_FALSE(set_startup_enabled(sneaky, false, f.folders));
  // Off for the generator, which refuses the file, and a program GLib cannot find (the CR is
  // part of its name): switching on would start nothing, and says so instead of succeeding.
  const std::string refused_text = "[Desktop Entry]\nType=Application\nName=Cr\nExec=/bin/true\r[x\nHidden=true\n";
  f.user("cr.desktop", refused_text);
  const auto with_cr = list_startup_entries(f.folders);
  const StartupEntry* cr = f.find(with_cr, "cr.desktop");
  ASSERT_NE(cr, nullptr);
  EXPECT_FALSE(cr->enabled);
  EXPECT_EQ(set_startup_enabled(*cr, true, f.folders).error(),
            "impossible d'activer cr.desktop : aucune session ne lancerait son fichier tel qu'il est écrit");
  EXPECT_EQ(f.tree.read("home/autostart/cr.desktop"), refused_text);
  // A user folder that cannot be made: the system's reason.
  f.machine("a.desktop", entry("A"));
  f.tree.write("blocked", "a file where the folder should be");
  f.folders.user = f.tree.path("blocked/autostart");
  auto refused = set_startup_enabled(*f.find(list_startup_entries(f.folders), "a.desktop"), false, f.folders);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
  // No user configuration folder at all (no absolute $HOME): the machine's entries are listed,
  // and switching one says why it cannot be written, never to a folder relative to ours.
  f.folders.user.clear();
  const auto listed = list_startup_entries(f.folders);
  ASSERT_TRUE(f.find(listed, "a.desktop"));
  EXPECT_EQ(set_startup_enabled(*f.find(listed, "a.desktop"), false, f.folders).error(),
            "dossier de configuration introuvable (HOME non défini)");
}

// A file too large to read is still an entry that a reader may start: shown on, and not
// switched blindly.
TEST(StartupList, AFileTooLargeToReadIsShownOn) {
  Folders f;
  f.user("large.desktop", entry("Grand", std::string(1024 * 1024, '#') + "\n"));
  const auto list = list_startup_entries(f.folders);
  const StartupEntry* e = f.find(list, "large.desktop");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->enabled);
  EXPECT_EQ(e->name, "large");
  const auto refused = set_startup_enabled(*e, false, f.folders);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("l'entrée large.desktop est illisible"), std::string::npos) << refused.error();
}

// A key is written right under the first [Desktop Entry] header both readers take, every line
// either reader takes for it removed, every other line kept.
TEST(StartupList, SettingAKeyKeepsTheRestOfTheFile) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nName=A\n[Other]\nHidden=false\n", "[Desktop Entry]\nHidden=true\nName=A\n[Other]\nHidden=false\n"},
      {"# c\n[Desktop Entry]\nName=A\nHidden = false\n", "# c\n[Desktop Entry]\nHidden=true\nName=A\n"},
      {"Name=A", "[Desktop Entry]\nHidden=true\nName=A"},
      {"[Desktop Entry]", "[Desktop Entry]\nHidden=true\n"},
      // The generator's own Hidden line, cut off by a bare carriage return, goes with its line.
      {"[Desktop Entry]\nComment=x\rHidden=false\nName=A\n", "[Desktop Entry]\nHidden=true\nName=A\n"},
      // A header carried off by a continued line is no header for the generator: the next one is.
      {"[Autre]\nA=x \\\n[Desktop Entry]\nName=A\n[Desktop Entry]\nB=1\n",
       "[Autre]\nA=x \\\n[Desktop Entry]\nName=A\n[Desktop Entry]\nHidden=true\nB=1\n"},
      {"\xEF\xBB\xBF[Desktop Entry]\r\nName=A\r\n", "[Desktop Entry]\r\nHidden=true\nName=A\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_desktop_key(c.text, "Hidden", "true"), c.expected) << c.text;
}

// Root started with the user's environment (sudo -E) switches the entries of that user's
// folder: a link on the way (at the autostart folder, at a folder in the middle, at the
// configuration folder) would choose which of root's folders receives root's override, and
// have root make folders through it. Refused, and nothing written or made.
TEST(StartupList, AsRootALinkOnTheWayIsRefusedAndNothingIsWrittenOrMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "writing as root needs root";
  const struct {
    const char* what;
    const char* link;
    const char* target;
    const char* autostart;  // the user's autostart folder, through the link
  } cases[] = {
      {"at the autostart folder", "home/.config/autostart", "sys/etc/xdg/autostart", "home/.config/autostart"},
      {"at a folder in the middle", "home/user", "sys/var/lib", "home/user/.config/autostart"},
      {"at the configuration folder", "home/.config", "sys/etc/xdg", "home/.config/autostart"},
  };
  for (const auto& c : cases) {
    Folders f;
    f.machine("agent.desktop", entry("Agent"));
    f.tree.mkdir("sys/etc/xdg/autostart");
    f.tree.mkdir("sys/var/lib");
    f.tree.mkdir("home");
    f.tree.symlink(c.link, f.tree.path(c.target).string());
    ASSERT_EQ(::lchown(f.tree.path(c.link).c_str(), 65534, 65534), 0);
    f.folders.user = f.tree.path(c.autostart);
    const auto list = list_startup_entries(f.folders);
    const auto agent = f.find(list, "agent.desktop");
    ASSERT_NE(agent, nullptr) << c.what;
    const auto refused = set_startup_enabled(*agent, false, f.folders);
    EXPECT_EQ(refused ? "(fait)" : refused.error(),
              "le dossier " + f.folders.user.string() + " n'est pas réservé à l'administrateur")
        << c.what;
    std::vector<std::string> in_sys;
    for (const auto& e : std::filesystem::recursive_directory_iterator(f.tree.path("sys")))
      in_sys.push_back(e.path().lexically_relative(f.tree.path("sys")).string());
    std::sort(in_sys.begin(), in_sys.end());
    EXPECT_EQ(in_sys, (std::vector<std::string>{"etc", "etc/xdg", "etc/xdg/autostart", "var", "var/lib"})) << c.what;
  }
}

}  // namespace
}  // namespace mardelion::testing
