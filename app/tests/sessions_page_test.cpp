// The Sessions page, headless: where the applications of a desktop started by systemd count,
// and what "Déconnecter" tells of a session that nothing can lock.
#include <gtest/gtest.h>

#include <chrono>

#include "pages/dispatch.hpp"
#include "pages/system/sessions_page.hpp"
#include "platform/system_bus.hpp"
#include "private_bus.hpp"
#include "processes_page_fixture.hpp"

namespace mardelion::testing {
namespace {

struct SessionsFixture : PageFixture {
  PageStates pages;
  SessionsFixture() { state.page = Page::Users; }
  void show(std::vector<SessionInfo> sessions) {
    put_list(pages.sessions_loader, std::move(sessions));
  }
  void draw() { harness.frame([&] { show_current_page(pages, state, nullptr); }); }
};

ProcessInfo in_place(uint32_t pid, std::string name, uint32_t place, float cpu) {
  ProcessInfo p = made_up(pid, std::move(name), cpu, 10 << 20);
  p.session_id = place;
  return p;
}

// GNOME and Plasma on Debian 12 run the user's applications under user@UID.service, outside
// the session's scope: they count in the user's display session, else the user's only one.
TEST(SessionsPage, ApplicationsOfTheUsersServiceManagerCountInTheirSession) {
  const uint32_t alice_apps = platform::user_manager_number(1000);
  const uint32_t bob_apps = platform::user_manager_number(1001);
  const uint32_t carol_apps = platform::user_manager_number(1002);
  SessionsFixture f;
  f.state.snapshot = snapshot_of({
      in_place(10, "gnome-shell", 2, 4),      // in alice's session scope
      in_place(11, "firefox-esr", alice_apps, 20),
      in_place(12, "gnome-terminal-server", alice_apps, 1),
      in_place(13, "bash", 5, 0),             // alice's text console
      in_place(20, "plasmashell", bob_apps, 3),
      in_place(30, "carol-app", carol_apps, 7),  // two sessions, neither her display: nowhere
      in_place(40, "cron", 0, 0),
  });
  const std::vector<SessionInfo> sessions = {
      {"alice", "seat0", "Active", 2, 1000, true},    {"alice", "tty3", "Connectée", 5, 1000, false},
      {"bob", "seat1", "Active", 0x8000'0001u, 1001, false}, {"carol", "pts/1", "Active", 7, 1002, false},
      {"carol", "pts/2", "Active", 8, 1002, false},
  };
  f.show(sessions);
  f.draw();
  EXPECT_NE(f.harness.find_text("seat0 2 · Active · 3 processus"), nullptr);
  EXPECT_NE(f.harness.find_text("25,0 %"), nullptr);  // alice's display session: shell and applications
  EXPECT_NE(f.harness.find_text("tty3 5 · Connectée · 1 processus"), nullptr);
  EXPECT_NE(f.harness.find_text("seat1 c1 · Active · 1 processus"), nullptr);
  EXPECT_NE(f.harness.find_text("pts/1 7 · Active · 0 processus"), nullptr);

  const ManagerSessions managers = manager_sessions(sessions);
  const SessionLoad alice = session_load(*f.state.snapshot, 2, managers);
  ASSERT_EQ(alice.members.size(), 3u);
  EXPECT_EQ(alice.members[0]->name, "firefox-esr");
  EXPECT_EQ(session_load(*f.state.snapshot, 7, managers).members.size(), 0u);
  EXPECT_EQ(session_load(*f.state.snapshot, 8, managers).members.size(), 0u);
}

// The I/O of a session's processes whose figure the system refused is left out of the card's
// sum; a card whose every process is so reads "—", one without processes 0.
TEST(SessionsPage, CardsSumTheKnownTransfersOnly) {
  ProcessInfo root_a = in_place(10, "sshd", 3, 0), root_b = in_place(11, "cron", 3, 0);
  ProcessInfo own = in_place(20, "bash", 4, 0), closed = in_place(21, "su", 4, 0);
  root_a.io_rate.reset();
  root_b.io_rate.reset();
  closed.io_rate.reset();
  own.io_rate = 3 * 1048576.0;
  SessionsFixture f;
  f.state.snapshot = snapshot_of({root_a, root_b, own, closed});
  EXPECT_FALSE(session_load(*f.state.snapshot, 3).io_rate.has_value());
  EXPECT_EQ(session_load(*f.state.snapshot, 4).io_rate, 3 * 1048576.0);
  EXPECT_EQ(session_load(*f.state.snapshot, 5).io_rate, 0.0);

  f.show({{"root", "tty1", "Active", 3, 0, false}, {"alice", "tty2", "Active", 4, 1000, false}});
  f.pages.sessions_expanded = {3};
  f.draw();
  const DrawnText* sum = f.harness.find_text("E/S");
  ASSERT_NE(sum, nullptr);
  int dashes = 0;  // the root card's sum and the I/O cells of its two process lines
  for (const auto& t : f.harness.texts()) dashes += t.text == "—";
  EXPECT_EQ(dashes, 3);
  EXPECT_NE(f.harness.find_text("3,0 Mo/s"), nullptr);
}

TEST(SessionsPageOnPrivateBus, LockingASessionWithoutADisplayIsToldAsAFailure) {
  PrivateBus bus;
  BusAddress address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  bus.serve("logind", "org.freedesktop.login1");
  bus.call("org.freedesktop.login1", "/org/freedesktop/login1", "AddSession", "ssusb", "c1", "seat0", 1000u, "alice", true);
  const char* session = "/org/freedesktop/login1/session/c1";
  bus.set_string("org.freedesktop.login1", session, "org.freedesktop.login1.Session", "Type", "tty");
  bus.set_string("org.freedesktop.login1", session, "org.freedesktop.login1.Session", "Display", "");
  SessionsFixture f;
  f.state.snapshot = snapshot_of({});
  f.show({{"alice", "pts/0", "Active", platform::session_number("c1"), 1000, false}});
  f.draw();
  f.harness.click(f.where("Déconnecter"), [&] { show_current_page(f.pages, f.state, nullptr); });
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{false, "la session c1 d'alice n'a pas d'écran à verrouiller"}}));
  EXPECT_EQ(bus.log("logind").find("LockSession"), std::string::npos);
}

}  // namespace
}  // namespace mardelion::testing
