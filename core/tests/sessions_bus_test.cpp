// The session list and the session actions against logind's interface on a private bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "platform/system_bus.hpp"
#include "sessions/sessions.hpp"
#include "support/private_bus.hpp"

namespace mardelion::testing {
namespace {

// logind's bus name, manager path and session interface, served by the fake on the private bus.
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kSession = "org.freedesktop.login1.Session";

// A logind fake; as in the systemd one, bus_ is declared before address_, so its address exists
// when address_ is built.
class FakeLogind {
 public:
  FakeLogind() : address_("DBUS_SYSTEM_BUS_ADDRESS", bus_.address()) { bus_.serve("logind", kLogind); }

  // Adds a session on seat0 through AddSession (id, seat, uid, user, active), then sets its Type,
  // TTY, Class and Display. It returns the object path, e.g. "/org/freedesktop/login1/session/c1"
  // for id "c1". The greeter and lock-screen classes are the ones the list drops.
  std::string add(const char* id, uint32_t uid, const char* user, bool active, const char* type, const char* tty,
                  const char* session_class = "user") {
    bus_.call(kLogind, kLogindPath, "AddSession", "ssusb", id, "seat0", uid, user, active);
    const std::string path = std::string(kLogindPath) + "/session/" + id;
    bus_.set_string(kLogind, path.c_str(), kSession, "Type", type);
    bus_.set_string(kLogind, path.c_str(), kSession, "TTY", tty);
    bus_.set_string(kLogind, path.c_str(), kSession, "Class", session_class);
    bus_.set_string(kLogind, path.c_str(), kSession, "Display", "");  // the mock copies the test's $DISPLAY
    return path;
  }

  // User.Display: the user's display session.
  void set_display(uint32_t uid, const char* id) {
    // User.Display is a (so) struct, session id plus session path, so it goes through a raw
    // Properties.Set on the user object, e.g. "/org/freedesktop/login1/user/1000".
    const std::string user = std::string(kLogindPath) + "/user/" + std::to_string(uid);
    const std::string session = std::string(kLogindPath) + "/session/" + id;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_.connection(), kLogind, user.c_str(), "org.freedesktop.DBus.Properties", "Set", &e,
                                     nullptr, "ssv", "org.freedesktop.login1.User", "Display", "(so)", id, session.c_str());
    sd_bus_error_free(&e);
    if (r < 0) throw std::runtime_error("User.Display not set");
  }

  PrivateBus& bus() { return bus_; }

 private:
  PrivateBus bus_;
  BusAddress address_;
};

// A terminal whose far end the test reads.
struct Terminal {
  // Both ends stay -1 until openpty succeeds. The session under test gets the slave's name as its
  // TTY, and the test reads what was written there from the master.
  int master = -1, slave = -1;
  std::string name;  // "pts/N"
  Terminal() {
    char path[64] = {};
    if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    // openpty writes the slave's full path; dropping the first five characters removes "/dev/", so
    // "/dev/pts/3" becomes "pts/3", the form a session's TTY takes.
    name = std::string(path).substr(5);
  }
  ~Terminal() {
    ::close(master);
    ::close(slave);
  }
  // Keeps reading while poll reports data within 200 ms. It stops at the first 200 ms of silence,
  // at end of file or on a read error, so output already written is gathered without knowing its
  // length.
  std::string read_all() {
    std::string out;
    char buffer[512];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
};

// Digits stand for themselves, while "c" plus digits sets the top bit, e.g. "c1" gives 0x80000001.
// Any other id gets a number that stays the same within the run and maps back to its text; a
// number never handed out maps to "".
TEST(SessionNumbers, LogindIdsAndProcessScopes) {
  EXPECT_EQ(platform::session_number("2"), 2u);
  EXPECT_EQ(platform::session_number("c1"), 0x8000'0001u);
  EXPECT_EQ(platform::session_text(2), "2");
  EXPECT_EQ(platform::session_text(0x8000'0001u), "c1");
  const uint32_t odd = platform::session_number("greeter-x");
  EXPECT_EQ(platform::session_number("greeter-x"), odd);  // the same number all run long
  EXPECT_EQ(platform::session_text(odd), "greeter-x");
  EXPECT_EQ(platform::session_text(0xFFFF'FFF0u), "");

  // /proc/[pid]/cgroup as Debian 12 writes it: a text console or ssh login, applications of
  // GNOME and Plasma started by the user's service manager, cgroup v1 beside v2, services.
  const std::pair<const char*, std::optional<std::string>> places[] = {
      {"0::/user.slice/user-1000.slice/session-2.scope\n", "2"},
      {"12:pids:/user.slice/user-1000.slice/session-c1.scope\n0::/user.slice/user-1000.slice/session-c1.scope\n", "c1"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-3100.scope\n",
       "user@1000"},
      {"0::/user.slice/user-1001.slice/user@1001.service/session.slice/plasma-plasmashell.service\n", "user@1001"},
      {"0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", "user@1000"},  // the manager itself
      {"1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/x.service\n"
       "0::/user.slice/user-1000.slice/user@1000.service/app.slice/x.service\n",
       "user@1000"},
      {"0::/system.slice/user-runtime-dir@1000.service\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@x.service/app.slice\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@1000.services/x\n", std::nullopt},
      {"0::/system.slice/cron.service\n", std::nullopt},
      {"0::/session-.scope\n", std::nullopt},
  };
  for (const auto& [text, id] : places) EXPECT_EQ(platform::session_of_cgroup(text), id) << text;
  // The sampler numbers the place as it numbers sessions; the list finds it by the uid.
  EXPECT_EQ(platform::user_manager_number(1000), platform::session_number("user@1000"));
  EXPECT_NE(platform::user_manager_number(1000), platform::user_manager_number(1001));
  EXPECT_NE(platform::user_manager_number(1000), 1000u);
}

// The choice is not by first letter alone: "yves" takes d' but "yann" takes de, and a leading É or
// u takes d'.
TEST(SessionTexts, ElisionBeforeAVowelSound) {
  const std::pair<const char*, const char*> cases[] = {
      {"alice", "la session 2 d'alice"},   {"bob", "la session 2 de bob"},   {"Élodie", "la session 2 d'Élodie"},
      {"ursule", "la session 2 d'ursule"}, {"yves", "la session 2 d'yves"},  {"yann", "la session 2 de yann"},
      {"henri", "la session 2 de henri"},  {"", "la session 2 de "},
  };
  for (const auto& [user, text] : cases) EXPECT_EQ(session_of_user("2", user), text);
}

// Users' sessions only, each with its uid and whether logind names it its user's display
// session; the greeter's and the lock screen's are left out.
TEST(SessionsOnPrivateBus, ListedWithStationsStatesAndTheUsersDisplay) {
  FakeLogind logind;
  logind.add("2", 1000, "alice", true, "x11", "");
  logind.add("c1", 1001, "bob", false, "tty", "pts/7");
  logind.add("c2", 111, "gdm", false, "wayland", "", "greeter");
  logind.add("5", 1000, "alice", false, "tty", "tty3");
  logind.add("c3", 1002, "carol", false, "x11", "", "lock-screen");
  logind.set_display(1000, "2");
  // The greeter (c2) and lock-screen (c3) sessions are dropped. Session 2 has no TTY and is shown
  // by its seat, while the terminal ones are shown by their TTY. Only the active session reads
  // Active, and only session 2, set as alice's display above, is flagged true.
  const std::vector<SessionInfo> expected = {{"alice", "seat0", "Active", 2, 1000, true},
                                             {"bob", "pts/7", "Connectée", 0x8000'0001u, 1001, false},
                                             {"alice", "tty3", "Connectée", 5, 1000, false}};
  EXPECT_EQ(list_sessions(), expected);
  EXPECT_EQ(session_state_label("closing"), "Déconnectée");
  EXPECT_EQ(session_state_label("opening"), "Autre");
}

// disconnect_session locks a graphical session with LockSession, and logoff_session ends one with
// TerminateSession. The fake's log records each call with its argument, which is what the searches
// below match.
TEST(SessionsOnPrivateBus, LockAndTerminateReachLogind) {
  FakeLogind logind;
  logind.add("3", 1000, "alice", true, "x11", "");
  logind.add("4", 1000, "alice", true, "wayland", "");
  ASSERT_TRUE(disconnect_session(3));
  ASSERT_TRUE(disconnect_session(4));
  ASSERT_TRUE(logoff_session(3));
  const std::string log = logind.bus().log("logind");
  EXPECT_NE(log.find("LockSession \"3\""), std::string::npos) << log;
  EXPECT_NE(log.find("LockSession \"4\""), std::string::npos) << log;
  EXPECT_NE(log.find("TerminateSession \"3\""), std::string::npos) << log;
  EXPECT_FALSE(logoff_session(0xFFFF'FFF0u));  // a number no session ever had
}

// logind takes a lock request for any session, but only a desktop's locker obeys it: a text
// console or an ssh login would stay open while the user is told it was locked.
TEST(SessionsOnPrivateBus, LockingASessionWithoutADisplayIsAFailure) {
  // Both are terminal sessions. They are refused without any LockSession call reaching logind, as
  // the log search below shows, and each message words the user as session_of_user does.
  FakeLogind logind;
  logind.add("c1", 1000, "alice", true, "tty", "pts/2");
  logind.add("7", 1001, "bob", true, "tty", "tty2");
  auto locked = disconnect_session(0x8000'0001u);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "la session c1 d'alice n'a pas d'écran à verrouiller");
  locked = disconnect_session(7);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "la session 7 de bob n'a pas d'écran à verrouiller");
  EXPECT_EQ(logind.bus().log("logind").find("LockSession"), std::string::npos);

  // A refusal of logind's in French, naming the session.
  logind.add("8", 1000, "alice", true, "x11", "");
  // LockSession now raises logind's authorization error. The resulting text names the session by
  // its id but not its user.
  logind.bus().add_method(kLogind, kLogindPath, "org.freedesktop.login1.Manager", "LockSession", "s", "",
                          "raise dbus.exceptions.DBusException('Interactive authentication required.', "
                          "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')");
  locked = disconnect_session(8);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "authentification requise : agir sur la session 8 demande les droits administrateur");
}

TEST(SessionsOnPrivateBus, MessageReachesATerminalWithoutItsEscapeSequences) {
  FakeLogind logind;
  Terminal terminal;
  logind.add("c4", ::getuid(), "carol", true, "tty", terminal.name.c_str());
  // The literal is split after \x9b because a hex escape would also swallow the following '3' and
  // '1'. The text holds a CSI, an OSC ended by BEL, a UTF-8 encoded C1 CSI (C2 9B), CR LF and DEL;
  // the expected output keeps only the printable parts.
  const std::string text = "salut \x1b[2J\x1b]0;titre\x07 fin\xc2\x9b" "31m\r\nligne 2\x7f";
  auto sent = send_session_message(platform::session_number("c4"), text);
  ASSERT_TRUE(sent) << sent.error();
  const std::string shown = terminal.read_all();
  EXPECT_NE(shown.find("salut [2J]0;titre fin31m"), std::string::npos) << shown;
  EXPECT_NE(shown.find("ligne 2"), std::string::npos) << shown;
  // Every byte shown must be CR, LF, or at least 0x20 and not 0x7f. Bytes from 0x80 up pass, so
  // UTF-8 text survives, which is why the C1 character is checked separately below.
  for (const char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\r' || b == '\n' || (b >= 0x20 && b != 0x7f)) << "control byte " << int(b);
  }
  EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(terminal_safe_text("a\tb\nc"), "ab\r\nc");
}

TEST(SessionsOnPrivateBus, MessageToADesktopIsANotificationAndAnUnreachableOneAnError) {
  FakeLogind logind;
  logind.bus().serve("notification_daemon", "org.freedesktop.Notifications");
  BusAddress session_bus("DBUS_SESSION_BUS_ADDRESS", logind.bus().address());
  // Both sessions belong to the effective uid and have no TTY. The wayland one gets a notification
  // on the private bus, now also the session bus, while the "unspecified" one has neither terminal
  // nor desktop.
  logind.add("5", ::geteuid(), "dora", true, "wayland", "");
  logind.add("6", ::geteuid(), "eve", true, "unspecified", "");
  auto sent = send_session_message(5, "<b>réunion</b> \x1b[5m");
  ASSERT_TRUE(sent) << sent.error();
  const std::string log = logind.bus().log("notification_daemon");
  EXPECT_NE(log.find("Notify \"Mardelion\""), std::string::npos) << log;
  // The body reaches Notify with '<' and '>' turned into entities and the escape byte removed, so
  // markup and terminal sequences arrive as plain text.
  EXPECT_NE(log.find("&lt;b&gt;réunion&lt;/b&gt; [5m"), std::string::npos) << log;

  auto unreachable = send_session_message(6, "bonjour");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "la session 6 d'eve n'a ni terminal ni bureau où afficher un message");
}

}  // namespace
}  // namespace mardelion::testing
