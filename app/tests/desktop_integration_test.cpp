// Start with the session and the system monitor replacement, on a temporary home and system
// root: switched on and off, refused for another program's entry, a broken entry left alone, a
// pipe in place of an entry never waited on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include "autostart_readers.hpp"
#include "fixture_tree.hpp"
#include "integration/desktop_integration.hpp"
#include "pipe_guard.hpp"
#include "platform/file_reader.hpp"
#include "startup/startup.hpp"

namespace mardelion {
namespace {

using testing::FixtureTree;
using testing::PipeGuard;

std::string slurp(const std::filesystem::path& p) { return platform::read_file(p).value_or(""); }

class DesktopIntegration : public ::testing::Test {
 protected:
  DesktopIntegration() {
    roots.config_home = tree.mkdir("home/.config");
    roots.system.root = tree.path("sys");
    installed = tree.write("sys/usr/bin/mardelion", "");
    tree.write("sys/usr/share/applications/org.gnome.SystemMonitor.desktop",
               "[Desktop Entry]\nName=Moniteur système\nExec=gnome-system-monitor\n");
  }
  std::filesystem::path override_entry() const {
    return tree.path("sys/usr/local/share/applications/org.gnome.SystemMonitor.desktop");
  }
  std::string error_of(const Status& s) const { return s ? "(fait)" : s.error(); }

  FixtureTree tree;
  IntegrationRoots roots;
  std::filesystem::path installed;
};

TEST_F(DesktopIntegration, QuotedProgramPath) {
  EXPECT_EQ(quoted_exe_path("/usr/bin/mardelion"), "\"/usr/bin/mardelion\"");
  EXPECT_EQ(quoted_exe_path("/opt/Mon Appli/mar\"del$ion%"), "\"/opt/Mon Appli/mar\\\"del\\$ion%%\"");
}

TEST_F(DesktopIntegration, StartWithTheSessionOnAndOff) {
  const auto exe = tree.path("home/Mes programmes/mardelion");
  EXPECT_FALSE(autostart_command(roots));
  ASSERT_TRUE(set_start_with_session(true, exe, roots));
  EXPECT_EQ(*autostart_command(roots), quoted_exe_path(exe) + " --tray");
  const std::string text = slurp(autostart_entry(roots));
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_EQ(autostart_entry(roots), roots.config_home / "autostart/mardelion.desktop");
  ASSERT_TRUE(set_start_with_session(false, exe, roots));
  EXPECT_FALSE(std::filesystem::exists(autostart_entry(roots)));
  // Switching off what is not there fails with the system's not-found text.
  EXPECT_NE(error_of(set_start_with_session(false, exe, roots)).find("(os error 2)"), std::string::npos);
}

// The entry names the program in TryExec as well: once the package is purged, the entry stays
// in the user's folder (a package never touches home folders) and every reader skips it.
TEST_F(DesktopIntegration, TheSessionEntryIsSkippedOnceTheProgramIsGone) {
  if (auto why = testing::autostart_readers_unavailable()) GTEST_SKIP() << *why;
  const auto exe = tree.write("home/Mes programmes/mardelion", "#!/bin/sh\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  ASSERT_TRUE(set_start_with_session(true, exe, roots));
  const auto glib = testing::glib_readings({autostart_entry(roots)});
  ASSERT_TRUE(glib[0].loads);
  EXPECT_EQ(glib[0].try_exec, exe.string());
  const std::vector<std::filesystem::path> no_machine_folder{tree.path("nowhere")};
  EXPECT_EQ(testing::generator_units(roots.config_home, no_machine_folder),
            std::set<std::string>{autostart_entry(roots).string()});
  platform::AutostartFolders folders{roots.config_home / "autostart", no_machine_folder, {}};
  EXPECT_EQ(list_startup_entries(folders).size(), 1u);

  std::filesystem::remove(exe);
  EXPECT_TRUE(testing::generator_units(roots.config_home, no_machine_folder).empty());
  EXPECT_TRUE(list_startup_entries(folders).empty());
}

TEST_F(DesktopIntegration, ReplacementOnAndOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "a copy counts as installed only in root's folders: making them needs root";
  EXPECT_FALSE(taskmgr_replaced_by_us(installed, roots));
  ASSERT_TRUE(set_taskmgr_replacement(true, installed, roots));
  EXPECT_TRUE(taskmgr_replaced_by_us(installed, roots));
  struct stat info {};
  ASSERT_EQ(::stat(override_entry().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // The package's removal script knows the entry by these two lines.
  const std::string written = slurp(override_entry());
  EXPECT_NE(written.find("\nExec=" + quoted_exe_path(installed) + "\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nX-Mardelion-Replaces=org.gnome.SystemMonitor.desktop\n"), std::string::npos) << written;
  // Another copy of this program does not count as ours, but may take the entry over.
  const auto other_copy = tree.write("sys/opt/Mardelion/MARDELION", "");
  EXPECT_FALSE(taskmgr_replaced_by_us(other_copy, roots));
  ASSERT_TRUE(set_taskmgr_replacement(true, other_copy, roots));
  EXPECT_TRUE(taskmgr_replaced_by_us(other_copy, roots));
  // Who holds it is told, another copy of this program too.
  EXPECT_EQ(taskmgr_override_holder(roots), quoted_exe_path(other_copy));
  EXPECT_FALSE(taskmgr_replaced_by_us(installed, roots));
  // Off, also from a copy that is not installed; the shipped entry stays.
  ASSERT_TRUE(set_taskmgr_replacement(false, tree.path("home/mardelion"), roots));
  EXPECT_FALSE(std::filesystem::exists(override_entry()));
  EXPECT_TRUE(std::filesystem::exists(tree.path("sys/usr/share/applications/org.gnome.SystemMonitor.desktop")));
}

TEST_F(DesktopIntegration, Refusals) {
  // A copy outside the system folders may not switch it on.
  EXPECT_EQ(error_of(set_taskmgr_replacement(true, tree.path("home/mardelion"), roots)),
            "installez d'abord Mardelion (dans /usr ou /opt)");
  // Another program's entry: refused both ways, and left as it is.
  const std::string theirs = "[Desktop Entry]\nName=Autre\nExec=/usr/bin/autre-moniteur --plein-ecran\n";
  tree.write("sys/usr/local/share/applications/org.gnome.SystemMonitor.desktop", theirs);
  for (bool on : {true, false}) {
    EXPECT_EQ(error_of(set_taskmgr_replacement(on, installed, roots)),
              "déjà remplacé par /usr/bin/autre-moniteur --plein-ecran : désactivez ce réglage dans ce programme d'abord");
  }
  EXPECT_EQ(slurp(override_entry()), theirs);
  EXPECT_EQ(taskmgr_override_holder(roots), "/usr/bin/autre-moniteur --plein-ecran");
  // An entry that exists but cannot be read is never taken for an absent one.
  const std::string broken = "[Desktop Entry]\nName=Cassé\n";
  tree.write("sys/usr/local/share/applications/org.gnome.SystemMonitor.desktop", broken);
  for (bool on : {true, false}) {
    EXPECT_EQ(error_of(set_taskmgr_replacement(on, installed, roots)),
              "l'entrée " + override_entry().string() + " existe mais est illisible : elle est laissée telle quelle");
  }
  EXPECT_EQ(slurp(override_entry()), broken);
  EXPECT_FALSE(taskmgr_override_holder(roots));
  EXPECT_FALSE(taskmgr_replaced_by_us(installed, roots));
  // No system monitor installed at all.
  tree.remove("sys/usr");
  installed = tree.write("sys/usr/bin/mardelion", "");
  EXPECT_EQ(error_of(set_taskmgr_replacement(true, installed, roots)), "aucun moniteur système installé : rien à remplacer");
}

// The Réglages page reads both entries on the ui thread when it opens: a link the user made is
// read through, a pipe (directly or behind a link) reads at once as no usable entry.
TEST_F(DesktopIntegration, PipesInPlaceOfEntriesNeverBlock) {
  const auto exe = tree.path("home/mardelion");
  const auto own_entry = autostart_entry(roots);
  const auto elsewhere = tree.write("home/entrees/mardelion.desktop", "[Desktop Entry]\nExec=\"/opt/m/mardelion\" --tray\n");
  tree.symlink("home/.config/autostart/mardelion.desktop", elsewhere.string());
  EXPECT_EQ(autostart_command(roots), "\"/opt/m/mardelion\" --tray");

  const auto pipe = tree.fifo("home/tube");
  PipeGuard guard({pipe, own_entry, override_entry()});
  std::filesystem::remove(own_entry);
  tree.symlink("home/.config/autostart/mardelion.desktop", pipe.string());
  EXPECT_FALSE(autostart_command(roots));
  std::filesystem::remove(own_entry);
  tree.fifo("home/.config/autostart/mardelion.desktop");
  EXPECT_FALSE(autostart_command(roots));
  // Switching on puts a real entry in its place.
  ASSERT_TRUE(set_start_with_session(true, exe, roots));
  EXPECT_EQ(autostart_command(roots), quoted_exe_path(exe) + " --tray");

  // A pipe at the override is no one's replacement, and is left alone both ways.
  tree.fifo("sys/usr/local/share/applications/org.gnome.SystemMonitor.desktop");
  EXPECT_FALSE(taskmgr_replaced_by_us(installed, roots));
  EXPECT_FALSE(taskmgr_override_holder(roots));
  for (bool on : {true, false}) {
    EXPECT_EQ(error_of(set_taskmgr_replacement(on, installed, roots)),
              "l'entrée " + override_entry().string() + " existe mais est illisible : elle est laissée telle quelle");
  }
  struct stat info {};
  ASSERT_EQ(::lstat(override_entry().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_FALSE(guard.had_to_step_in());
}

// Root started with the user's environment (sudo -E) writes the session entry into that user's
// configuration folder: a link on the way (at the autostart folder, at a folder in the middle,
// at the configuration folder) would choose which of root's folders receives root's entry, or
// loses one, and have root make folders through it. Refused both ways, and nothing written,
// removed or made.
TEST_F(DesktopIntegration, AsRootALinkOnTheWayIsRefusedAndNothingIsWrittenOrMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "writing as root needs root";
  const struct {
    const char* what;
    const char* link;
    const char* target;
    const char* config_home;  // through the link
  } cases[] = {
      {"at the autostart folder", "home/.config/autostart", "sys/etc/xdg/autostart", "home/.config"},
      {"at a folder in the middle", "home/user", "sys/var/lib", "home/user/.config"},
      {"at the configuration folder", "home/config", "sys/etc/xdg", "home/config"},
  };
  for (const auto& c : cases) {
    tree.remove("home");
    tree.remove("sys/etc");
    tree.remove("sys/var");
    tree.mkdir("home");
    tree.write("sys/etc/xdg/autostart/mardelion.desktop", "[Desktop Entry]\nExec=machine\n");  // the machine's
    tree.mkdir("sys/var/lib");
    tree.symlink(c.link, tree.path(c.target).string());
    ASSERT_EQ(::lchown(tree.path(c.link).c_str(), 65534, 65534), 0);
    roots.config_home = tree.path(c.config_home);
    for (const bool on : {true, false}) {
      EXPECT_EQ(error_of(set_start_with_session(on, installed, roots)),
                "le dossier " + (roots.config_home / "autostart").string() + " n'est pas réservé à l'administrateur")
          << c.what << (on ? ", on" : ", off");
    }
    std::vector<std::string> made;
    for (const char* folder : {"sys/etc", "sys/var"})
      for (const auto& e : std::filesystem::recursive_directory_iterator(tree.path(folder)))
        made.push_back(e.path().lexically_relative(tree.path("sys")).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"etc/xdg", "etc/xdg/autostart", "etc/xdg/autostart/mardelion.desktop",
                                              "var/lib"}))
        << c.what;
    EXPECT_EQ(slurp(tree.path("sys/etc/xdg/autostart/mardelion.desktop")), "[Desktop Entry]\nExec=machine\n") << c.what;
  }
}

}  // namespace
}  // namespace mardelion
