// When the door of the LAN server judges a request head complete, and when it refuses one; and
// the door itself on 127.0.0.1, with a recorder in place of the HTTP server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lan_gate.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(HeadCheck, CompleteOnlyAtTheEmptyLineWithoutNulBytes) {
  struct Case {
    std::string received;
    HeadCheck expected;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadCheck::Complete},
      {"GET / HTTP/1.1\nHost: a\n\n", HeadCheck::Complete},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n\0body"s, HeadCheck::Complete},  // the body is not the head
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadCheck::Complete},             // blank lines before it
      {"\r\n\r\n", HeadCheck::Incomplete},
      {"", HeadCheck::Incomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HeadCheck::Incomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", HeadCheck::Incomplete},
      {"GET /api/snapshot\0x HTTP/1.1\r\n\r\n"s, HeadCheck::Refused},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer t\0x\r\n\r\n"s, HeadCheck::Refused},
      {"GET / HTTP/1.1\r\nX: \0"s, HeadCheck::Refused},  // refused before it ends
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_head(c.received, 1024), c.expected) << c.received;
  }
}

TEST(HeadCheck, AHeadLongerThanTheLimitIsRefused) {
  const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(100, 'a') + "\r\n\r\n";
  EXPECT_EQ(check_head(head, head.size()), HeadCheck::Complete);
  EXPECT_EQ(check_head(head, head.size() - 1), HeadCheck::Refused);
  EXPECT_EQ(check_head(head.substr(0, 50), 50), HeadCheck::Refused);
  EXPECT_EQ(check_head(head.substr(0, 50), 51), HeadCheck::Incomplete);
}

// The verdict on a head does not depend on how its bytes were cut on the way: whole, in two
// pieces cut anywhere (a line break split between pieces included), in three, or one byte at a
// time.
TEST(HeadScanner, SameVerdictWhateverTheSplit) {
  struct Case {
    std::string head;
    size_t limit;
    HeadCheck expected;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const Case cases[] = {
      {get, 1024, HeadCheck::Complete},
      {get + "corps\0"s, 1024, HeadCheck::Complete},  // what follows the head is not looked at
      {"GET / HTTP/1.1\nHost: a\n\n", 1024, HeadCheck::Complete},
      {"GET / HTTP/1.1\nHost: a\n\r\n", 1024, HeadCheck::Complete},
      {"\r\n\n\r\nGET / HTTP/1.1\r\n\r\n", 1024, HeadCheck::Complete},
      {"\r\n\r\n", 1024, HeadCheck::Incomplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", 1024, HeadCheck::Incomplete},
      {"GET / HTTP/1.1\n\r\rX: a\r\n", 1024, HeadCheck::Incomplete},  // CR CR is no empty line
      {"GET / HTTP/1.1\r\nX: \0\r\n\r\n"s, 1024, HeadCheck::Refused},
      {"\r\n\0"s, 1024, HeadCheck::Refused},
      {get, get.size(), HeadCheck::Complete},  // ends on the limit's last byte
      {get, get.size() - 1, HeadCheck::Refused},
      {get.substr(0, 20), 20, HeadCheck::Refused},
      {"\r\n\r\n\r\n", 6, HeadCheck::Refused},
  };
  const auto in_pieces = [](const std::string& head, size_t limit, std::vector<size_t> cuts) {
    HeadScanner scanner(limit);
    HeadCheck verdict = HeadCheck::Incomplete;
    size_t from = 0;
    cuts.push_back(head.size());
    for (const size_t cut : cuts) {
      verdict = scanner.feed(std::string_view(head).substr(from, cut - from));
      from = cut;
    }
    return verdict;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_head(c.head, c.limit), c.expected) << c.head;
    for (size_t a = 0; a <= c.head.size(); ++a) {
      EXPECT_EQ(in_pieces(c.head, c.limit, {a}), c.expected) << c.head << " cut at " << a;
      for (size_t b = a; b <= c.head.size(); ++b) {
        EXPECT_EQ(in_pieces(c.head, c.limit, {a, b}), c.expected) << c.head << " cut at " << a << ", " << b;
      }
    }
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < c.head.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(in_pieces(c.head, c.limit, every_byte), c.expected) << c.head << " one byte at a time";
  }
}

// ---- the gate on 127.0.0.1 ----------------------------------------------------------------------

sockaddr_in loopback(const char* address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, address, &in.sin_addr);
  return in;
}

// A client connected from a loopback address of its own, with time limits so no test can hang.
class Client {
 public:
  Client(const char* source, uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in local = loopback(source, 0);
    bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const sockaddr_in server = loopback("127.0.0.1", port);
    EXPECT_EQ(connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0) << source;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send_text(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Whether the other side has closed the connection by now.
  bool closed() {
    pollfd entry{fd_, POLLIN, 0};
    char byte;
    return poll(&entry, 1, 0) > 0 && recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
};

// What the gate handed over, by client address, in place of the HTTP server: each connection is
// closed at once, and the gate told so.
class HandedOver {
 public:
  HeadGate::HandOver recorder() {
    return [this](int fd, const sockaddr* address, socklen_t) {
      close(fd);
      std::lock_guard lock(mutex_);
      clients_.push_back(address_text(address));
      return false;
    };
  }
  std::vector<std::string> clients() const {
    std::lock_guard lock(mutex_);
    return clients_;
  }
  // Whether `client` is handed over within `wait`.
  bool comes_within(const std::string& client, std::chrono::milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      for (const auto& handed : clients()) {
        if (handed == client) return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> clients_;
};

// The connections open at once are capped in all: those the HTTP server holds and the heads
// still coming count alike. Past the total, a new connection is neither handed over nor turned
// away: it waits in the system's queue until room is made.
TEST(HeadGate, PastTheTotalANewConnectionWaitsForRoom) {
  const struct {
    const char* what;
    size_t held;    // connections the HTTP server holds
    size_t coming;  // heads still coming
  } cases[] = {
      {"connections held by the HTTP server", 2, 0},
      {"heads still coming", 0, 2},
      {"one of each", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto open = std::make_shared<OpenConnections>();
    for (size_t i = 0; i < c.held; ++i) open->opened("192.168.1." + std::to_string(20 + i));
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback("127.0.0.1", 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);
    GateLimits limits;
    limits.total = 2;
    HandedOver handed;
    auto gate = HeadGate::start(listener, limits, open, handed.recorder());
    ASSERT_TRUE(gate.ok()) << gate.error();

    std::vector<std::unique_ptr<Client>> coming;
    for (size_t i = 0; i < c.coming; ++i) {
      coming.push_back(std::make_unique<Client>(("127.0.0." + std::to_string(2 + i)).c_str(), port));
      coming.back()->send_text("GET / HTTP/1.1\r\nHost: a\r\n");
    }
    Client next("127.0.0.9", port);
    next.send_text("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(handed.clients(), std::vector<std::string>{}) << "handed over past the total";
    EXPECT_FALSE(next.closed()) << "closed at the total";

    // Room is made: the HTTP server closes one, or a client gives up its head.
    if (c.held > 0) {
      open->closed("192.168.1.20");
    } else {
      coming.pop_back();
    }
    EXPECT_TRUE(handed.comes_within("127.0.0.9", 5s));
  }
}

}  // namespace
}  // namespace mardelion
