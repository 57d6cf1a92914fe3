// Programs connected to the Wayland compositor: the socket dump's parsing, the rule that finds
// the compositor's clients, and (with a stand-in compositor in a private runtime folder) the
// collector's window flag.

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/collector.hpp"
#include "platform/wayland_clients.hpp"
#include "support/env_override.hpp"
#include "support/fixture_tree.hpp"

namespace mardelion::platform {
namespace {

// A reply datagram built message by message, as the kernel lays it out.
class Reply {
 public:
  Reply& socket(uint32_t seq, uint32_t inode, uint8_t state, std::string_view name = {}, uint32_t peer = 0) {
    std::vector<std::byte> body(NLMSG_ALIGN(sizeof(unix_diag_msg)));
    unix_diag_msg msg{};
    msg.udiag_family = AF_UNIX;
    msg.udiag_type = SOCK_STREAM;
    msg.udiag_state = state;
    msg.udiag_ino = inode;
    std::memcpy(body.data(), &msg, sizeof msg);
    if (!name.empty()) attribute(body, UNIX_DIAG_NAME, name.data(), name.size());
    if (peer != 0) attribute(body, UNIX_DIAG_PEER, &peer, sizeof peer);
    return message(seq, SOCK_DIAG_BY_FAMILY, body);
  }
  Reply& message(uint32_t seq, uint16_t type, const std::vector<std::byte>& body = {}) {
    nlmsghdr h{};
    h.nlmsg_len = uint32_t(NLMSG_HDRLEN + body.size());
    h.nlmsg_type = type;
    h.nlmsg_flags = NLM_F_MULTI;
    h.nlmsg_seq = seq;
    const size_t at = bytes_.size();
    bytes_.resize(at + NLMSG_ALIGN(h.nlmsg_len));
    std::memcpy(bytes_.data() + at, &h, sizeof h);
    if (!body.empty()) std::memcpy(bytes_.data() + at + NLMSG_HDRLEN, body.data(), body.size());
    return *this;
  }
  std::vector<std::byte>& bytes() { return bytes_; }

 private:
  static void attribute(std::vector<std::byte>& body, uint16_t type, const void* data, size_t size) {
    // The length is 16 bits: a longer attribute would wrap it, and get too little room.
    if (size > UINT16_MAX - NLA_HDRLEN) {
      ADD_FAILURE() << "an attribute of " << size << " bytes";
      return;
    }
    nlattr a{};
    a.nla_len = uint16_t(NLA_HDRLEN + size);
    a.nla_type = type;
    const size_t at = body.size();
    body.resize(at + NLA_ALIGN(a.nla_len));
    std::memcpy(body.data() + at, &a, sizeof a);
    std::memcpy(body.data() + at + NLA_HDRLEN, data, size);
  }
  std::vector<std::byte> bytes_;
};

struct Seen {
  uint32_t inode, peer;
  uint8_t state;
  std::string name;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> read_all(std::vector<std::byte>& bytes, uint32_t seq, DumpPart& part) {
  std::vector<Seen> seen;
  part = read_unix_diag_part(bytes, seq, [&](const UnixSocketEntry& e) {
    seen.push_back({e.inode, e.peer, e.state, std::string(e.name)});
  });
  return seen;
}

TEST(UnixSocketDump, ReadsNamesPeersAndTheEndOfTheDump) {
  using namespace std::string_literals;
  Reply r;
  r.socket(7, 100, kUnixListening, "/run/user/1000/wayland-0\0"s)  // bound with its NUL
      .socket(7, 101, 1, "/run/user/1000/wayland-0", 200)         // accepted: the listener's path
      .socket(7, 200, 1, {}, 101)                                 // the client
      .socket(7, 300, 1, "\0abstract\0x"s)                        // an abstract name stays whole
      .socket(6, 999, 1, "/stale")                                // a reply to an older request
      .message(7, NLMSG_DONE)
      .socket(7, 400, 1);  // nothing is read after the end
  DumpPart part{};
  const auto seen = read_all(r.bytes(), 7, part);
  EXPECT_EQ(part, DumpPart::Done);
  const std::vector<Seen> expected = {{100, 0, kUnixListening, "/run/user/1000/wayland-0"},
                                      {101, 200, 1, "/run/user/1000/wayland-0"},
                                      {200, 101, 1, ""},
                                      {300, 0, 1, "\0abstract\0x"s}};
  EXPECT_EQ(seen, expected);
}

TEST(UnixSocketDump, MoreToComeErrorsAndMalformedMessages) {
  DumpPart part{};
  Reply more;
  more.socket(3, 1, 1);
  EXPECT_EQ(read_all(more.bytes(), 3, part).size(), 1u);
  EXPECT_EQ(part, DumpPart::More);

  Reply error;
  error.message(3, NLMSG_ERROR, std::vector<std::byte>(sizeof(nlmsgerr)));
  read_all(error.bytes(), 3, part);
  EXPECT_EQ(part, DumpPart::Failed);

  Reply cut;
  cut.socket(3, 1, 1, "/a/path");
  cut.bytes().resize(cut.bytes().size() - 8);  // the message claims more than the datagram holds
  EXPECT_TRUE(read_all(cut.bytes(), 3, part).empty());
  EXPECT_EQ(part, DumpPart::Failed);

  Reply short_body;  // a message too short for a socket's record is passed over
  short_body.message(3, SOCK_DIAG_BY_FAMILY, std::vector<std::byte>(4)).message(3, NLMSG_DONE);
  EXPECT_TRUE(read_all(short_body.bytes(), 3, part).empty());
  EXPECT_EQ(part, DumpPart::Done);
}

TEST(WaylandClients, SocketPath) {
  struct Case {
    const char *runtime, *display, *expected;
  } cases[] = {
      {"/run/user/1000", "wayland-1", "/run/user/1000/wayland-1"},
      {"/run/user/1000", "", "/run/user/1000/wayland-0"},
      {"", "wayland-0", ""},  // a client finds no relative socket without a runtime folder
      {"", "/tmp/w/wayland-5", "/tmp/w/wayland-5"},
      {"/run/user/1000", "/tmp/w/wayland-5", "/tmp/w/wayland-5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wayland_socket_path(c.runtime, c.display), c.expected) << c.runtime << " + " << c.display;
}

TEST(WaylandClients, ClientsAreThePeersOfTheSocketsTheCompositorAccepted) {
  const std::string path = "/run/user/1000/wayland-0";
  SocketPathLinks links;
  const UnixSocketEntry sockets[] = {
      {10, 0, kUnixListening, path},        // the compositor's listener
      {11, 21, 1, path},                     // accepted, client socket 21
      {12, 22, 1, path},                     // accepted, client socket 22
      {13, 23, 1, path},                     // accepted, client socket 23 (the compositor's own)
      {14, 0, 7, path},                      // accepted, its client gone
      {21, 11, 1, ""},                       // the client sides carry no name
      {30, 0, kUnixListening, "/run/dbus"},  // another server's listener
      {31, 41, 1, "/run/dbus"},              // and its client
      {32, 42, 1, "/run/user/1000/wayland-1"},
  };
  for (const auto& s : sockets) links.add(s, path);
  EXPECT_EQ(links.listeners, (std::vector<uint32_t>{10}));
  EXPECT_EQ(links.clients, (std::vector<uint32_t>{21, 22, 23}));

  const std::map<uint64_t, std::vector<uint32_t>> holders = {
      {10, {500}}, {11, {500}}, {21, {700, 701}},  // a client socket shared across fork
      {22, {600}}, {23, {500}}, {41, {800}}};
  const auto pids = connected_pids(links, [&](uint64_t inode) -> std::span<const uint32_t> {
    const auto it = holders.find(inode);
    return it == holders.end() ? std::span<const uint32_t>{} : std::span<const uint32_t>(it->second);
  });
  EXPECT_EQ(pids, (std::vector<uint32_t>{600, 700, 701})) << "the compositor and other servers' clients excluded";
}

TEST(WaylandClients, EitherSourceOfWindowOwners) {
  using Pids = std::optional<std::vector<uint32_t>>;
  using List = std::vector<uint32_t>;
  struct Case {
    Pids x, wayland, expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {List{5, 3}, std::nullopt, List{3, 5}},
      {std::nullopt, List{}, List{}},  // a session without clients still answers
      {List{5, 3}, List{3, 9}, List{3, 5, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(either_window_owners(c.x, c.wayland), c.expected);
}

// A forked child that runs `body` (system calls only) and then waits to be killed.
template <class Body>
pid_t start_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    for (;;) ::pause();
  }
  return pid;
}

class Children {
 public:
  ~Children() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t add(pid_t pid) {
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

 private:
  std::vector<pid_t> pids_;
};

// A stand-in compositor listening in a private runtime folder, one client connected to it and
// one program that is not: only the client has a window.
TEST(WaylandClientsLive, AProgramConnectedToTheCompositorHasAWindow) {
  testing::FixtureTree runtime;
  const std::string path = (runtime.root() / "wayland-test").string();
  testing::EnvOverride runtime_dir("XDG_RUNTIME_DIR", runtime.root().string());
  testing::EnvOverride display("WAYLAND_DISPLAY", "wayland-test");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);

  Children children;
  const pid_t compositor = children.add(start_child([&] {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
      ::_exit(1);
    (void)!::write(progress[1], "L", 1);
    (void)::accept(listener, nullptr, nullptr);
    (void)!::write(progress[1], "A", 1);
    for (;;) {  // a connection shows in the dump once accepted
      const int accepted = ::accept(listener, nullptr, nullptr);
      (void)!::write(accepted, "W", 1);
    }
  }));
  ASSERT_GT(compositor, 0);
  char step = 0;
  ASSERT_EQ(::read(progress[0], &step, 1), 1);
  ASSERT_EQ(step, 'L');
  const pid_t client = children.add(start_child([&] {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
  }));
  const pid_t bystander = children.add(start_child([] {}));
  ASSERT_GT(client, 0);
  ASSERT_GT(bystander, 0);
  ASSERT_EQ(::read(progress[0], &step, 1), 1);
  ASSERT_EQ(step, 'A');

  const auto collector = make_system_collector();  // its first sample learns the children's sockets
  const Snapshot snapshot = collector->sample().snapshot;
  EXPECT_TRUE(snapshot.windows_listed);
  std::map<pid_t, bool> window;
  for (const auto& p : snapshot.processes) window[pid_t(p.pid)] = p.has_window;
  ASSERT_TRUE(window.count(client) && window.count(bystander) && window.count(compositor));
  EXPECT_TRUE(window[client]);
  EXPECT_FALSE(window[bystander]);
  EXPECT_FALSE(window[compositor]) << "the compositor is no client of its own";

  // A program that connects later counts once a sample has found its socket, though the dump
  // is made again only when the sockets held change.
  const pid_t late = children.add(start_child([&] {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    char reply = 0;  // the compositor accepts before it answers
    if (::read(s, &reply, 1) != 1) ::_exit(1);
    (void)!::write(progress[1], "C", 1);
  }));
  ASSERT_GT(late, 0);
  ASSERT_EQ(::read(progress[0], &step, 1), 1);
  ASSERT_EQ(step, 'C');
  collector->sample();
  bool late_window = false;
  for (const auto& p : collector->sample().snapshot.processes)
    if (p.pid == uint32_t(late)) late_window = p.has_window;
  EXPECT_TRUE(late_window);
  ::close(progress[0]);
  ::close(progress[1]);
}

}  // namespace
}  // namespace mardelion::platform
