// The real server on 127.0.0.1: binding, the wire format, viewers, stopping and restarting.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lan_random.hpp"
#include "lan_server.hpp"

// Every close() of the process is seen here while a test watches, the HTTP library's included,
// so a descriptor closed twice shows.
namespace {
std::atomic<bool> watching_closes{false};
std::mutex closed_mutex;
std::vector<int> closed_descriptors;
}  // namespace

extern "C" int close(int fd) {
  if (watching_closes.load()) {
    std::lock_guard lock(closed_mutex);
    closed_descriptors.push_back(fd);
  }
  return static_cast<int>(syscall(SYS_close, fd));
}

namespace mardelion {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A client socket to 127.0.0.1 (from the given loopback source address) with send and receive
// time limits, so no test can hang.
class Client {
 public:
  explicit Client(uint16_t port, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send_text(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // False once the server has closed the connection (or the time limit passed).
  bool send_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Whether the server has closed the connection, waiting at most `wait` for it.
  bool closed_within(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }
  // Everything until the server closes the connection (or the time limit).
  std::string read_all() {
    std::string out;
    char buffer[8192];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string http_exchange(uint16_t port, const std::string& request) {
  Client client(port);
  client.send_text(request);
  return client.read_all();
}

std::string body_of(const std::string& response) {
  const auto split = response.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : response.substr(split + 4);
}

std::string get(uint16_t port, const std::string& target, const std::string& extra = "") {
  return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nConnection: close\r\n" + extra + "\r\n");
}

std::string post(uint16_t port, const std::string& target, const std::string& body) {
  return http_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
}

LanServer start_server(std::optional<std::string> code = std::string("123456"), LanLimits limits = {},
                       std::shared_ptr<SharedState> shared = std::make_shared<SharedState>()) {
  LanConfig config;
  config.code = std::move(code);
  auto server = LanServer::start(config, std::move(shared), limits);
  EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
  return std::move(server.value());
}

// Stops the server on a thread of its own, which keeps it: a stop that hangs fails the test
// instead of holding up the whole run.
bool stops_within(LanServer server, std::chrono::milliseconds bound) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread([server = std::move(server), done = std::move(done)]() mutable {
    server.stop();
    done.set_value();
  }).detach();
  return finished.wait_for(bound) == std::future_status::ready;
}

// A pairing request whose body never comes: the HTTP server holds its connection open.
const std::string kHeldPairing =
    "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"code\":";

// Whether GET / from `source` is answered within about two seconds: closed connections are
// noticed within moments, and the server then admits new ones.
bool page_served_soon(uint16_t port, const char* source) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(100ms);
    Client client(port, source);
    client.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (client.read_all().substr(0, 15) == "HTTP/1.1 200 OK") return true;
  }
  return false;
}

TEST(LanServer, PortInUseGivesTheSystemText) {
  LanServer first = start_server();
  LanConfig config;
  config.port = first.port();
  // The listener is not shared, even with SO_REUSEADDR.
  auto second = LanServer::start(config, std::make_shared<SharedState>());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("(os error 98)"), std::string::npos) << second.error();
  EXPECT_EQ(get(first.port(), "/").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(LanServer, AnswersWithTheSecurityHeadersAndNoBodyForHead) {
  LanServer server = start_server();
  const std::string page = get(server.port(), "/?x=1");
  EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK");
  for (const char* header : {"Content-Type: text/html; charset=utf-8", "Cache-Control: no-store",
                             "X-Content-Type-Options: nosniff", "X-Frame-Options: DENY",
                             "Referrer-Policy: no-referrer", "Content-Security-Policy: default-src 'none'"}) {
    EXPECT_NE(page.find(header), std::string::npos) << header;
  }
  EXPECT_NE(body_of(page).find("<!DOCTYPE html>"), std::string::npos);

  const std::string head =
      http_exchange(server.port(), "HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(head), "");

  // The target reaches the router as sent: an escaped slash is not a slash.
  EXPECT_EQ(get(server.port(), "/api%2Fsnapshot").substr(0, 12), "HTTP/1.1 404");
}

TEST(LanServer, PairsOverTheWireAndCountsOneViewerPerAddress) {
  LanServer server = start_server();
  EXPECT_EQ(get(server.port(), "/api/snapshot").substr(0, 12), "HTTP/1.1 401");

  const std::string answer = post(server.port(), "/api/pair", R"({"code":"123456"})");
  ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  const std::string token = nlohmann::json::parse(body_of(answer)).at("token");
  EXPECT_EQ(server.tokens().back(), token_digest(token));

  // Two connections from the same address, on different source ports.
  for (int i = 0; i < 2; ++i) {
    const std::string doc = get(server.port(), "/api/snapshot", "authorization: Bearer " + token + "\r\n");
    ASSERT_EQ(doc.substr(0, 12), "HTTP/1.1 200") << doc;
    EXPECT_NE(doc.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
  }
  EXPECT_EQ(server.viewer_count(), 1u);
}

TEST(LanServer, PairingBodyIsReadOnlyUpToTheLimit) {
  LanServer server = start_server();
  const std::string cut = R"({"code":"123456","pad":")" + std::string(300, 'a') + "\"}";
  EXPECT_EQ(post(server.port(), "/api/pair", cut).substr(0, 12), "HTTP/1.1 403");
  // Past the discard limit the connection closes unanswered.
  const std::string large = R"({"code":"123456","pad":")" + std::string(1 << 20, 'b') + "\"}";
  EXPECT_EQ(post(server.port(), "/api/pair", large), "");
  EXPECT_EQ(post(server.port(), "/api/pair", R"({"code":"123456"})").substr(0, 12), "HTTP/1.1 200");
}

TEST(LanServer, StopIsNotHeldUpBySilentOrSlowClients) {
  LanServer server = start_server();
  Client silent(server.port());
  Client half_head(server.port());
  half_head.send_text("GET /api/snapshot HTTP/1.1\r\nHost:");
  Client half_body(server.port());
  half_body.send_text("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 200\r\n\r\n{\"code\":");
  ASSERT_TRUE(silent.connected() && half_head.connected() && half_body.connected());
  std::this_thread::sleep_for(100ms);

  const auto begun = std::chrono::steady_clock::now();
  server.stop();
  // A generous bound: this checks that stop does not wait for the clients, not its speed.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  EXPECT_EQ(half_body.read_all().find("HTTP/1.1 200"), std::string::npos);
}

TEST(LanServer, RestartForgetsViewersAndFailures) {
  LanServer server = start_server();
  const uint16_t port = server.port();
  for (int i = 0; i < 6; ++i) post(port, "/api/pair", R"({"code":"000000"})");
  EXPECT_EQ(post(port, "/api/pair", R"({"code":"123456"})").substr(0, 12), "HTTP/1.1 429");
  const auto tokens = server.tokens();
  server.stop();

  LanConfig config;
  config.code = "123456";
  config.port = port;
  config.tokens = tokens;
  auto again = LanServer::start(config, std::make_shared<SharedState>());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->viewer_count(), 0u);
  EXPECT_EQ(post(port, "/api/pair", R"({"code":"123456"})").substr(0, 12), "HTTP/1.1 200");
}

// Twelve machines each keeping sixteen connections with unfinished heads once filled every slot
// of the server: no device could reach it.
TEST(LanServer, SlowHeadsFromTwelveAddressesLockNobodyOut) {
  LanServer server = start_server();
  std::vector<std::unique_ptr<Client>> slow;
  for (int machine = 2; machine <= 13; ++machine) {
    const std::string source = "127.0.0." + std::to_string(machine);
    for (int i = 0; i < 16; ++i) {
      slow.push_back(std::make_unique<Client>(server.port(), source.c_str()));
      slow.back()->send_text("GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
  }
  std::this_thread::sleep_for(300ms);  // the server has taken every connection it will take

  const auto begun = std::chrono::steady_clock::now();
  const std::string page = get(server.port(), "/");
  EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK");
  // Served before any slow head reaches its 5-s deadline, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
}

// Connections handed to the HTTP server count against their address until it closes them.
TEST(LanServer, OneAddressKeepsAtMostSixConnectionsOpen) {
  LanServer server = start_server();
  std::vector<std::unique_ptr<Client>> six;
  for (int i = 0; i < 6; ++i) {
    six.push_back(std::make_unique<Client>(server.port(), "127.0.0.7"));
    six.back()->send_text(kHeldPairing);
    // Handed over before the next comes: more than four heads waiting at once are refused.
    std::this_thread::sleep_for(50ms);
  }
  for (const auto& client : six) EXPECT_FALSE(client->closed_within(0ms));
  Client seventh(server.port(), "127.0.0.7");
  EXPECT_TRUE(seventh.closed_within(2000ms));
  EXPECT_EQ(get(server.port(), "/").substr(0, 15), "HTTP/1.1 200 OK");  // another address

  // Once one of them ends, the address is served again.
  six.pop_back();
  EXPECT_TRUE(page_served_soon(server.port(), "127.0.0.7"));
}

// Held pairing requests from sixty machines once pushed the HTTP library past its own connection
// limit, where it leaves a lock taken: every later request was reset and stopping the server
// hung for good (and with it the closing of the window).
TEST(LanServer, FloodOfHeldPairingsFromSixtyAddressesLeavesItServingAndStoppable) {
  LanServer server = start_server();
  // Sustained: each address keeps six connections open, gives up its oldest now and then, and
  // opens again at once what it gave up or the server refused or closed; so the server stays
  // at its limits while connections come and go.
  std::vector<std::vector<std::unique_ptr<Client>>> flood(60);
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    for (size_t machine = 0; machine < flood.size(); ++machine) {
      auto& held_here = flood[machine];
      std::erase_if(held_here, [](const auto& client) { return client->closed_within(0ms); });
      if (!held_here.empty()) held_here.erase(held_here.begin());
      const std::string source = "127.0.0." + std::to_string(machine + 2);
      while (held_here.size() < 6) {
        held_here.push_back(std::make_unique<Client>(server.port(), source.c_str()));
        held_here.back()->send_text(kHeldPairing);
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  flood.clear();

  EXPECT_TRUE(page_served_soon(server.port(), "127.0.0.1"));
  EXPECT_TRUE(stops_within(std::move(server), 3s));
}

// A worker that never comes back (here: stuck on the collector's lock) once kept stop, and so
// the closing of the window, waiting for ever.
TEST(LanServer, StopReturnsWhenTheHttpServerHangs) {
  auto shared = std::make_shared<SharedState>();
  LanLimits limits;
  limits.stop_wait = 300ms;
  LanServer server = start_server(std::nullopt, limits, shared);
  std::unique_lock held(shared->live.mutex);
  Client stuck(server.port());
  stuck.send_text("GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the request has reached its worker

  EXPECT_TRUE(stops_within(std::move(server), 2s));
  held.unlock();
  // Left behind, the server still ends once its worker comes back: the connection closes.
  const auto begun = std::chrono::steady_clock::now();
  stuck.read_all();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
}

TEST(LanServer, HeadsAndBodiesThatTrickleArePastTheirDeadlines) {
  LanLimits limits;
  limits.gate.head_deadline = 500ms;
  limits.body_deadline = 500ms;
  LanServer server = start_server(std::string("123456"), limits);
  Client head(server.port());
  head.send_text("GET / HTTP/1.1\r\n");
  Client body(server.port());
  body.send_text("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 200\r\n\r\n");

  // One byte every 100 ms keeps a connection busy for ever when only silence is timed.
  bool head_closed = false, body_closed = false;
  for (int tick = 0; tick < 40 && !(head_closed && body_closed); ++tick) {
    if (!head_closed) head.send_text("X");
    if (!body_closed) body.send_text("a");
    std::this_thread::sleep_for(100ms);
    head_closed = head_closed || head.closed_within(0ms);
    body_closed = body_closed || body.closed_within(0ms);
  }
  EXPECT_TRUE(head_closed);
  EXPECT_TRUE(body_closed);
}

// Sends `text` one byte per segment, a moment apart, so that the door sees every byte arrive.
bool trickle(Client& client, const std::string& text) {
  const int one = 1;
  setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (const char c : text) {
    if (!client.send_all(std::string(1, c))) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

const std::string kPageRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A head that trickles in is handed over whole once it ends, looked at less often as it goes
// on; one that passes the size limit is closed.
TEST(LanServer, HeadSentOneByteAtATime) {
  LanLimits limits;
  limits.gate.head_bytes = 256;
  LanServer server = start_server(std::string("123456"), limits);

  Client served(server.port());
  ASSERT_TRUE(trickle(served, kPageRequest));
  EXPECT_EQ(served.read_all().substr(0, 15), "HTTP/1.1 200 OK");

  Client too_long(server.port());
  trickle(too_long, "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'));
  EXPECT_TRUE(too_long.closed_within(1000ms));
}

// A head that ended while its next look was still to come gets that look at its deadline: it
// is served, not closed.
TEST(LanServer, TrickledHeadThatEndedIsLookedAtBeforeItsDeadline) {
  LanLimits limits;
  limits.gate.head_deadline = 1000ms;
  limits.gate.trickle_gap = 60s;
  LanServer server = start_server(std::string("123456"), limits);
  Client client(server.port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(trickle(client, kPageRequest));
  EXPECT_EQ(client.read_all().substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);  // at the deadline, not before
}

// The door resumes each look where the last one stopped: a head trickled one byte at a time
// is served when it fits the size limit exactly, and refused one byte over it. Looking at every
// byte again on each look would count the early bytes many times and refuse both.
TEST(LanServer, TrickledHeadIsMeasuredOnceAgainstTheSizeLimit) {
  const struct Case {
    size_t limit;
    bool served;
  } cases[] = {{kPageRequest.size(), true}, {kPageRequest.size() - 1, false}};
  for (const auto& c : cases) {
    LanLimits limits;
    limits.gate.head_bytes = c.limit;
    LanServer server = start_server(std::string("123456"), limits);
    Client client(server.port());
    trickle(client, kPageRequest);
    EXPECT_EQ(client.read_all().substr(0, 15) == "HTTP/1.1 200 OK", c.served) << "limit " << c.limit;
  }
}

// A head that has trickled past its first looks waits unwatched for the next one. Its client
// ending the connection meanwhile, by a reset or a plain close, once kept its place until that
// look (and a reset woke the door on every round until then): it now leaves at once.
TEST(LanServer, TrickledHeadWhoseClientLeavesGivesUpItsPlaceAtOnce) {
  for (const bool reset : {true, false}) {
    LanLimits limits;
    limits.gate.heads_per_address = 1;
    limits.gate.trickle_gap = 60s;
    limits.gate.head_deadline = 60s;
    LanServer server = start_server(std::string("123456"), limits);
    {
      Client leaving(server.port(), "127.0.0.9");
      ASSERT_TRUE(trickle(leaving, "GET / HTTP/1.1\r\nX-Lent: " + std::string(24, 'a')));
      if (reset) {
        const linger at_once{1, 0};
        ASSERT_EQ(setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once), 0);
      }
    }
    EXPECT_TRUE(page_served_soon(server.port(), "127.0.0.9")) << (reset ? "reset" : "closed");
  }
}

// Pairing requests whose clients closed right after the head once stayed counted until the HTTP
// server's idle timeout, 10 s on: a few machines doing it in a loop filled the total and locked
// every other device out. A connection its client closed leaves every count at once.
TEST(LanServer, PairingRequestsClosedAfterTheirHeadLeaveTheCountsAtOnce) {
  LanLimits limits;
  limits.gate.total = 8;
  LanServer server = start_server(std::string("123456"), limits);
  for (int round = 0; round < 6; ++round) {
    for (int machine = 2; machine <= 9; ++machine) {
      const std::string source = "127.0.0." + std::to_string(machine);
      Client gone(server.port(), source.c_str());
      gone.send_text("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 256\r\n\r\n");
    }
  }
  EXPECT_TRUE(page_served_soon(server.port(), "127.0.0.1"));
}

// Connections handed to the HTTP server count until one of its workers notices their close,
// which on a busy machine may come a while after their clients left: right after a burst of
// closed connections, the next client was turned away (reset) while the total seemed reached.
// At the total, a new client now waits for room rather than being refused.
TEST(LanServer, ClientThatComesWhileTheTotalIsReachedIsServedOnceRoomFrees) {
  LanLimits limits;
  limits.gate.total = 4;
  LanServer server = start_server(std::string("123456"), limits);
  std::vector<std::unique_ptr<Client>> held;
  for (int machine = 2; machine <= 5; ++machine) {
    const std::string source = "127.0.0." + std::to_string(machine);
    held.push_back(std::make_unique<Client>(server.port(), source.c_str()));
    held.back()->send_text(kHeldPairing);
    std::this_thread::sleep_for(50ms);  // handed over before the next comes
  }
  Client next(server.port(), "127.0.0.9");
  next.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(next.closed_within(300ms)) << "turned away while the total was reached";
  held.pop_back();
  EXPECT_EQ(next.read_all().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(LanServer, EndlessPairingBodyClosesTheConnection) {
  LanServer server = start_server();
  Client client(server.port());
  const int small = 16 * 1024;
  // Kept small so the bytes in flight when the server closes stay few.
  ASSERT_EQ(setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_TRUE(client.send_all("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
  size_t sent = 0;
  while (sent < (64u << 20) && client.send_all(chunk)) sent += chunk.size();
  EXPECT_LT(sent, 8u << 20) << "the server went on reading";
}

// The HTTP library cuts the path and header values at a NUL byte; what comes before must not be
// served in the name of the whole.
TEST(LanServer, NulByteInTheHeadServesNothing) {
  LanServer open = start_server(std::nullopt);
  const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
  EXPECT_EQ(http_exchange(open.port(), "GET /api/snapshot HTTP/1.1\r\n" + host + "\r\n").substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(http_exchange(open.port(), "GET /api/snapshot\0x HTTP/1.1\r\n"s + host + "\r\n"), "");

  LanServer paired = start_server();
  const std::string answer = post(paired.port(), "/api/pair", R"({"code":"123456"})");
  ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  const std::string token = nlohmann::json::parse(body_of(answer)).at("token");
  const std::string request = "GET /api/snapshot HTTP/1.1\r\n" + host + "Authorization: Bearer " + token;
  EXPECT_EQ(http_exchange(paired.port(), request + "\r\n\r\n").substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(http_exchange(paired.port(), request + "\0x\r\n\r\n"s), "");
}

TEST(LanServer, HostOfAnotherSiteIsRefusedOverTheWire) {
  LanServer server = start_server(std::nullopt);
  const std::string refused = http_exchange(
      server.port(), "GET /api/snapshot HTTP/1.1\r\nHost: rebound.example:7878\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 403") << refused;
  EXPECT_EQ(body_of(refused), R"({"error":"hôte refusé"})");
  EXPECT_EQ(server.viewer_count(), 0u);
}

// When the HTTP server cannot start, the listener must be closed once: a second close could
// close a descriptor another thread has just opened under the same number.
TEST(LanServer, ServerThatCannotStartClosesItsListenerOnce) {
  // Everything the start makes, made once with room to spare: the sanitizers' first look at a
  // type may need a descriptor of their own.
  start_server().stop();
  auto shared = std::make_shared<SharedState>();
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;  // room for the listener, none for the server
  {
    std::lock_guard lock(closed_mutex);
    closed_descriptors.clear();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  watching_closes = true;
  auto started = LanServer::start(LanConfig{}, shared);
  watching_closes = false;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(started.error().empty());
  std::lock_guard lock(closed_mutex);
  EXPECT_EQ(std::count(closed_descriptors.begin(), closed_descriptors.end(), lowest), 1);
}

TEST(LanAddress, IsAUsableAddressOrNone) {
  const auto address = lan_address();
  if (!address) GTEST_SKIP() << "no route on this machine";
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
  EXPECT_NE(parsed.s_addr, htonl(INADDR_ANY));
}

}  // namespace
}  // namespace mardelion
