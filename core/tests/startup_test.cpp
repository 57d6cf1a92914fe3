// Autostart entries: Exec parsing, the merge of the user's and the machine's folders, and the
// switch written as the user's override.
#include <gtest/gtest.h>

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
  f.machine("xfce-only.desktop", entry("Xfce", "OnlyShowIn=GNOME;XFCE;\n"));
  f.machine("not-xfce.desktop", entry("Pas xfce", "NotShowIn=XFCE;\n"));
  f.machine("missing.desktop", entry("Absent", "TryExec=/nonexistent/program\n"));
  f.machine("gnome-off.desktop", entry("bureau", "X-GNOME-Autostart-enabled=false\n"));
  f.machine("link.desktop", "[Desktop Entry]\nType=Link\nURL=x\n");
  f.machine("readme.txt", "not an entry");

  const auto list = list_startup_entries(f.folders);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  // Enabled entries first, each group by the lower-cased name.
  EXPECT_EQ(names, (std::vector<std::string>{"agent", "Mine", "Xfce", "bureau", "Partagé"}));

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
  const std::string machine_text = entry("Agent", "X-GNOME-Autostart-enabled=false\n");
  f.machine("agent.desktop", machine_text);
  f.user("mine.desktop", entry("Mine", "Hidden=false\n"));
  auto list = list_startup_entries(f.folders);
  ASSERT_EQ(list.size(), 2u);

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
  list = list_startup_entries(f.folders);
  EXPECT_TRUE(f.find(list, "agent.desktop")->enabled);
  EXPECT_TRUE(f.find(list, "agent.desktop")->machine);
}

TEST(StartupList, SwitchErrors) {
  Folders f;
  StartupEntry gone;
  gone.file_id = "gone.desktop";
  EXPECT_EQ(set_startup_enabled(gone, false, f.folders).error(), "l'entrée gone.desktop n'existe plus");
  StartupEntry sneaky;
  sneaky.file_id = "../../x.desktop";
  EXPECT_FALSE(set_startup_enabled(sneaky, false, f.folders));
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

TEST(StartupList, SettingAKeyKeepsTheRestOfTheFile) {
  EXPECT_EQ(with_desktop_key("[Desktop Entry]\nName=A\n[Other]\nHidden=false\n", "Hidden", "true"),
            "[Desktop Entry]\nHidden=true\nName=A\n[Other]\nHidden=false\n");
  EXPECT_EQ(with_desktop_key("# c\n[Desktop Entry]\nName=A\nHidden = false\n", "Hidden", "true"),
            "# c\n[Desktop Entry]\nName=A\nHidden=true\n");
  EXPECT_EQ(with_desktop_key("Name=A", "Hidden", "true"), "Name=A\n[Desktop Entry]\nHidden=true\n");
}

}  // namespace
}  // namespace mardelion::testing
