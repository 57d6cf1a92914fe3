// The real server on 127.0.0.1: binding, the wire format, viewers, stopping and restarting.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "lan_random.hpp"
#include "lan_server.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

// A client socket to 127.0.0.1 with a receive time limit, so no test can hang.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  void send_text(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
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
  return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
}

std::string post(uint16_t port, const std::string& target, const std::string& body) {
  return http_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

LanServer start_server(std::optional<std::string> code = std::string("123456")) {
  LanConfig config;
  config.code = std::move(code);
  auto server = LanServer::start(config, std::make_shared<SharedState>());
  EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
  return std::move(server.value());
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

  const std::string head = http_exchange(server.port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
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
  const std::string large = R"({"code":"123456","pad":")" + std::string(1 << 20, 'b') + "\"}";
  EXPECT_EQ(post(server.port(), "/api/pair", large).substr(0, 12), "HTTP/1.1 403");
  EXPECT_EQ(post(server.port(), "/api/pair", R"({"code":"123456"})").substr(0, 12), "HTTP/1.1 200");
}

TEST(LanServer, StopIsNotHeldUpBySilentOrSlowClients) {
  LanServer server = start_server();
  Client silent(server.port());
  Client half_head(server.port());
  half_head.send_text("GET /api/snapshot HTTP/1.1\r\nHost:");
  Client half_body(server.port());
  half_body.send_text("POST /api/pair HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n{\"code\":");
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

TEST(LanAddress, IsAUsableAddressOrNone) {
  const auto address = lan_address();
  if (!address) GTEST_SKIP() << "no route on this machine";
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
  EXPECT_NE(parsed.s_addr, htonl(INADDR_ANY));
}

}  // namespace
}  // namespace mardelion
