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

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kSession = "org.freedesktop.login1.Session";

class FakeLogind {
 public:
  FakeLogind() : address_("DBUS_SYSTEM_BUS_ADDRESS", bus_.address()) { bus_.serve("logind", kLogind); }

  std::string add(const char* id, uint32_t uid, const char* user, bool active, const char* type, const char* tty) {
    bus_.call(kLogind, kLogindPath, "AddSession", "ssusb", id, "seat0", uid, user, active);
    const std::string path = std::string(kLogindPath) + "/session/" + id;
    bus_.set_string(kLogind, path.c_str(), kSession, "Type", type);
    bus_.set_string(kLogind, path.c_str(), kSession, "TTY", tty);
    return path;
  }

  PrivateBus& bus() { return bus_; }

 private:
  PrivateBus bus_;
  BusAddress address_;
};

// A terminal whose far end the test reads.
struct Terminal {
  int master = -1, slave = -1;
  std::string name;  // "pts/N"
  Terminal() {
    char path[64] = {};
    if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    name = std::string(path).substr(5);
  }
  ~Terminal() {
    ::close(master);
    ::close(slave);
  }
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

TEST(SessionNumbers, LogindIdsAndProcessScopes) {
  EXPECT_EQ(platform::session_number("2"), 2u);
  EXPECT_EQ(platform::session_number("c1"), 0x8000'0001u);
  EXPECT_EQ(platform::session_text(2), "2");
  EXPECT_EQ(platform::session_text(0x8000'0001u), "c1");
  const uint32_t odd = platform::session_number("greeter-x");
  EXPECT_EQ(platform::session_number("greeter-x"), odd);  // the same number all run long
  EXPECT_EQ(platform::session_text(odd), "greeter-x");
  EXPECT_EQ(platform::session_text(0xFFFF'FFF0u), "");

  const std::pair<const char*, std::optional<std::string>> scopes[] = {
      {"0::/user.slice/user-1000.slice/session-2.scope\n", "2"},
      {"12:pids:/user.slice/user-1000.slice/session-c1.scope\n0::/user.slice/user-1000.slice/session-c1.scope\n", "c1"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/x.scope\n", std::nullopt},
      {"0::/system.slice/cron.service\n", std::nullopt},
      {"0::/session-.scope\n", std::nullopt},
  };
  for (const auto& [text, id] : scopes) EXPECT_EQ(platform::session_of_cgroup(text), id) << text;
}

TEST(SessionsOnPrivateBus, ListedWithStationsAndStates) {
  FakeLogind logind;
  logind.add("2", 1000, "alice", true, "x11", "");
  logind.add("c1", 1001, "bob", false, "tty", "pts/7");
  const std::vector<SessionInfo> expected = {{"alice", "seat0", "Active", 2}, {"bob", "pts/7", "Connectée", 0x8000'0001u}};
  EXPECT_EQ(list_sessions(), expected);
  EXPECT_EQ(session_state_label("closing"), "Déconnectée");
  EXPECT_EQ(session_state_label("opening"), "Autre");
}

TEST(SessionsOnPrivateBus, LockAndTerminateReachLogind) {
  FakeLogind logind;
  logind.add("3", 1000, "alice", true, "x11", "");
  ASSERT_TRUE(disconnect_session(3));
  ASSERT_TRUE(logoff_session(3));
  const std::string log = logind.bus().log("logind");
  EXPECT_NE(log.find("LockSession \"3\""), std::string::npos) << log;
  EXPECT_NE(log.find("TerminateSession \"3\""), std::string::npos) << log;
  EXPECT_FALSE(logoff_session(0xFFFF'FFF0u));  // a number no session ever had
}

TEST(SessionsOnPrivateBus, MessageReachesATerminalWithoutItsEscapeSequences) {
  FakeLogind logind;
  Terminal terminal;
  logind.add("c4", ::getuid(), "carol", true, "tty", terminal.name.c_str());
  const std::string text = "salut \x1b[2J\x1b]0;titre\x07 fin\xc2\x9b" "31m\r\nligne 2\x7f";
  auto sent = send_session_message(platform::session_number("c4"), text);
  ASSERT_TRUE(sent) << sent.error();
  const std::string shown = terminal.read_all();
  EXPECT_NE(shown.find("salut [2J]0;titre fin31m"), std::string::npos) << shown;
  EXPECT_NE(shown.find("ligne 2"), std::string::npos) << shown;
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
  logind.add("5", ::geteuid(), "dora", true, "wayland", "");
  logind.add("6", ::geteuid(), "eve", true, "unspecified", "");
  auto sent = send_session_message(5, "<b>réunion</b> \x1b[5m");
  ASSERT_TRUE(sent) << sent.error();
  const std::string log = logind.bus().log("notification_daemon");
  EXPECT_NE(log.find("Notify \"Mardelion\""), std::string::npos) << log;
  EXPECT_NE(log.find("&lt;b&gt;réunion&lt;/b&gt; [5m"), std::string::npos) << log;

  auto unreachable = send_session_message(6, "bonjour");
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("ni terminal ni bureau"), std::string::npos) << unreachable.error();
}

}  // namespace
}  // namespace mardelion::testing
