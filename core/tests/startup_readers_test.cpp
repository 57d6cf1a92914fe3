// Autostart entries against the two readers that start them, run for real: systemd's
// xdg-autostart generator and GLib's key-file parser. An entry is shown on exactly when one of
// them starts it, and a switch takes effect for both. The desktop's own keys decided at login
// (OnlyShowIn, NotShowIn, the conditions, the startup phase, X-GNOME-Autostart-enabled) are in
// startup_test.cpp's hand-written table.
#include <gtest/gtest.h>

#include <set>

#include "startup_reader_cases.hpp"

namespace mardelion::testing {
namespace {

TEST(StartupReaders, AnEntryIsShownOffOnlyWhenNoReaderStartsIt) {
  if (auto why = autostart_readers_unavailable()) GTEST_SKIP() << *why;
  ReaderTree t;
  const auto truth = t.truth();
  const auto list = list_startup_entries(t.folders);
  for (const auto& c : t.cases) {
    const StartupEntry* e = t.find(list, c.id);
    const ReaderTruth& r = truth.at(c.id);
    // Left out: neither reader takes it for this desktop, so neither starts it.
    if (!e) {
      EXPECT_FALSE(r.any()) << c.id << " is not listed; " << told(r);
      continue;
    }
    EXPECT_EQ(e->enabled, r.any()) << c.id << ": " << told(r);
  }
}

// Switched to the other state, then every entry off: off holds for both readers, and on makes
// the entry start for one at least (a file that one reader refuses stays refused by it: its
// other lines are the user's), or is refused when no reader would start the file even then.
TEST(StartupReaders, ASwitchTakesEffectForBothReaders) {
  if (auto why = autostart_readers_unavailable()) GTEST_SKIP() << *why;
  ReaderTree t;
  std::set<std::string> listed, was_on, refused;
  for (const auto& e : list_startup_entries(t.folders)) {
    listed.insert(e.file_id);
    if (e.enabled) was_on.insert(e.file_id);
    const auto switched = set_startup_enabled(e, !e.enabled, t.folders);
    if (!switched && !e.enabled) refused.insert(e.file_id);
    else EXPECT_TRUE(switched) << e.file_id << ": " << (switched ? "" : switched.error());
  }
  auto truth = t.truth();
  auto list = list_startup_entries(t.folders);
  for (const auto& c : t.cases) {
    const std::string id = c.id + ".desktop";
    if (!listed.contains(id)) continue;
    const ReaderTruth& r = truth.at(c.id);
    const StartupEntry* e = t.find(list, c.id);
    if (!e) {
      ADD_FAILURE() << c.id << " is not listed";
      continue;
    }
    if (was_on.contains(id) || refused.contains(id)) {
      EXPECT_FALSE(r.generator || r.key_file) << c.id << " switched off or left off: " << told(r) << "\n" << t.tree.read("home/autostart/" + id);
      EXPECT_FALSE(e->enabled) << c.id;
    } else {
      EXPECT_TRUE(r.any()) << c.id << " switched on: " << told(r) << "\n" << t.tree.read("home/autostart/" + id);
      EXPECT_TRUE(e->enabled) << c.id;
    }
  }
  for (const auto& e : list) {
    if (e.enabled) {
      EXPECT_TRUE(set_startup_enabled(e, false, t.folders)) << e.file_id;
    }
  }
  truth = t.truth();
  for (const auto& c : t.cases)
    EXPECT_FALSE(truth.at(c.id).any()) << c.id << " switched off again: " << told(truth.at(c.id)) << "\n"
                                       << t.tree.read("home/autostart/" + c.id + ".desktop");
}

// The override that switches a machine's entry off is a file GLib's app loader takes, and
// hidden: a file it cannot load at all (Hidden alone, without a Type) is passed over, and the
// session may then take the machine's entry of the same name, which starts.
TEST(StartupReaders, TheOverrideSwitchingAMachineEntryOffIsLoadedAndHiddenByGlib) {
  if (auto why = autostart_readers_unavailable()) GTEST_SKIP() << *why;
  ReaderTree t;
  t.tree.write("etc/autostart/agent-off.desktop",
               "[Desktop Entry]\nType=Application\nName=Agent\nExec=/bin/sh -c true\n");
  const auto list = list_startup_entries(t.folders);
  const StartupEntry* agent = t.find(list, "agent-off");
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->enabled);
  ASSERT_TRUE(set_startup_enabled(*agent, false, t.folders));
  const auto reading = glib_readings({t.folders.user / "agent-off.desktop"});
  ASSERT_EQ(reading.size(), 1u);
  EXPECT_TRUE(reading[0].loads && reading[0].app) << t.tree.read("home/autostart/agent-off.desktop");
  EXPECT_EQ(reading[0].hidden, std::optional<bool>(true));
  EXPECT_FALSE(t.find(list_startup_entries(t.folders), "agent-off")->enabled);
}

}  // namespace
}  // namespace mardelion::testing
