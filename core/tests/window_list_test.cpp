// The window owners of a display: the property replies' parsing, the PID cache, and (under a
// virtual X server) a window of this process found through the client list.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

#include "platform/window_list.hpp"

namespace mardelion::platform {
namespace {

constexpr uint32_t kWindowType = 33, kCardinalType = 6;

// One round trip: every request sent before it has been handled by the server.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

TEST(WindowList, PropertyWordsOnlyFromThirtyTwoBitItemsOfTheExpectedType) {
  const uint32_t words[] = {0x400001, 0x600003};
  const uint8_t bytes[] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    PropertyValue value;
    std::optional<std::vector<uint32_t>> expected;
  } cases[] = {
      {"a client list", {kWindowType, 32, words, 2}, std::vector<uint32_t>{0x400001, 0x600003}},
      {"an empty list", {kWindowType, 32, words, 0}, std::vector<uint32_t>{}},
      {"a missing property (type none)", {0, 0, nullptr, 0}, std::nullopt},
      {"another type", {kCardinalType, 32, words, 2}, std::nullopt},
      {"8-bit items", {kWindowType, 8, bytes, 4}, std::nullopt},
      {"items without data", {kWindowType, 32, nullptr, 2}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(property_words(c.value, kWindowType), c.expected) << c.what;
}

TEST(WindowList, EachWindowIsAskedForItsPidOnce) {
  WindowPidCache cache;
  std::vector<std::vector<uint32_t>> asked;
  const std::unordered_map<uint32_t, uint32_t> server = {{10, 500}, {11, 500}, {12, 0}, {13, 700}, {14, 800}};
  auto lookup = [&](const std::vector<uint32_t>& windows) {
    asked.push_back(windows);
    std::vector<uint32_t> pids;
    for (uint32_t w : windows) pids.push_back(server.at(w));
    return pids;
  };
  // Two windows of one process count once; a window without a PID owns nothing.
  EXPECT_EQ(cache.owners({10, 11, 12, 13}, lookup), (std::vector<uint32_t>{500, 700}));
  EXPECT_EQ(cache.owners({13, 10, 14}, lookup), (std::vector<uint32_t>{700, 500, 800}));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], (std::vector<uint32_t>{14}));
  EXPECT_TRUE(cache.owners({}, lookup).empty());
  // A closed window's identifier given to a new window is asked again.
  cache.owners({10}, lookup);
  EXPECT_EQ(asked.back(), (std::vector<uint32_t>{10}));
  // A reply missing for a window counts as no PID.
  EXPECT_TRUE(cache.owners({99}, [](const std::vector<uint32_t>&) { return std::vector<uint32_t>{}; }).empty());
}

TEST(WindowList, NoDisplayNoList) {
  DisplayWindows windows(":no-such-display");
  EXPECT_FALSE(windows.owner_pids());
  EXPECT_FALSE(windows.display_reached());
}

// A virtual X server of this test's own. It picks its display number itself (-displayfd: the
// first number whose socket it can bind, so servers started side by side never share one) and
// writes it once it is ready for clients. -noreset: by default the server resets when its last
// client leaves, and drops a connection made meanwhile, so a test that disconnects and
// connects again would fail whenever the reset and the new connection meet.
class PrivateXServer {
 public:
  PrivateXServer() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const std::string fd = "3";
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ready[1], 3);  // the only descriptor it inherits
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // Its number, or the end of the pipe when it fails to start; the limit only bounds a hang.
    std::string number;
    char chunk[16];
    ssize_t n = 0;
    pollfd p{ready[0], POLLIN, 0};
    while (pid_ > 0 && number.find('\n') == std::string::npos && ::poll(&p, 1, 120'000) == 1 &&
           (n = ::read(ready[0], chunk, sizeof chunk)) > 0)
      number.append(chunk, static_cast<size_t>(n));
    if (const size_t end = number.find('\n'); end != std::string::npos && end > 0) display_ = std::string(":").append(number, 0, end);
    ::close(ready[0]);
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// No window manager runs on the private server: the test keeps the client list itself, as a
// window manager would.
TEST(WindowListLive, ThisProcessOwnsTheWindowItListed) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no virtual X server installed";
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "the virtual X server did not start";
  DisplayWindows windows(server.display());
  EXPECT_FALSE(windows.owner_pids()) << "no window manager's list yet";
  EXPECT_TRUE(windows.display_reached()) << "a display without a list is still a display";

  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(server.display().c_str(), &screen_number);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  };
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, w);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1, &w);
  sync(c);

  DisplayWindows fresh(server.display());  // the failed attempt above waits before connecting again
  const auto owners = fresh.owner_pids();
  ASSERT_TRUE(owners);
  EXPECT_EQ(*owners, (std::vector<uint32_t>{pid}));

  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 0, &w);
  sync(c);
  const auto none = fresh.owner_pids();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  xcb_disconnect(c);
}

}  // namespace
}  // namespace mardelion::platform
