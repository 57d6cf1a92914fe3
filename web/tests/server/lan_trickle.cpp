// What request heads that trickle in cost the LAN server's door: 40 connections from 10
// loopback addresses (4 each, as many heads as the door lets one address keep waiting), each
// sending its head one byte at a time and never ending it, while the door's thread's processor
// time is measured. Connections the door closes (deadline, size) are opened again at once.
// Prints the door thread's share of one core, and the bytes and connections it dealt with.
// Only 127.0.0.0/8 is used; the run ends by itself.
//
// Options: --seconds N (10), --pause-us N (1000: between two bytes of one connection; 0 sends
//          as fast as the loop goes), --addresses N (10), --per-address N (4), --end-after N
//          (0: each connection ends after N bytes and another takes its place; never by
//          default), --reset 1 (such an end is a reset, as with SO_LINGER 0, not a close).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/shared_state.hpp"
#include "lan_server.hpp"

using namespace mardelion;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int seconds = 10;
  int pause_us = 1000;
  int addresses = 10;
  int per_address = 4;
  int end_after = 0;
  bool reset = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (a == "--seconds") o.seconds = value;
    else if (a == "--pause-us") o.pause_us = value;
    else if (a == "--addresses") o.addresses = value;
    else if (a == "--per-address") o.per_address = value;
    else if (a == "--end-after") o.end_after = value;
    else if (a == "--reset") o.reset = value != 0;
    else {
      std::fprintf(stderr, "option inconnue : %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

// The thread of this process named `name`, by its id.
std::optional<std::string> thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) return task.path().filename().string();
  }
  return std::nullopt;
}

// The thread's processor time so far, in nanoseconds (first figure of its schedstat).
uint64_t cpu_ns(const std::string& tid) {
  std::ifstream stat("/proc/self/task/" + tid + "/schedstat");
  uint64_t ns = 0;
  stat >> ns;
  return ns;
}

// A connection from 127.0.0.<host> that has sent the start of a head which never ends.
int open_head(int host, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // one byte, one segment
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(host));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char start[] = "GET / HTTP/1.1\r\nX-Lent: ";
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      ::send(fd, start, sizeof start - 1, MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto shared = std::make_shared<SharedState>();
  LanConfig config;
  config.code = "123456";
  auto started = LanServer::start(config, shared);
  if (!started) {
    std::fprintf(stderr, "Partage LAN impossible : %s\n", started.error().c_str());
    return 1;
  }
  LanServer server = std::move(started.value());
  // The door's thread names itself once running.
  std::optional<std::string> gate;
  for (int tries = 0; !gate && tries < 100; ++tries) {
    gate = thread_named("porte-lan");
    if (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gate) {
    std::fprintf(stderr, "fil de la porte introuvable\n");
    return 1;
  }

  struct Connection {
    int host;
    int fd;
    int sent = 0;  // bytes after the start of its head
  };
  std::vector<Connection> connections;
  for (int a = 1; a <= options.addresses; ++a) {
    for (int k = 0; k < options.per_address; ++k) connections.push_back({a, open_head(a, server.port()), 0});
  }

  uint64_t bytes = 0;
  uint64_t reopened = 0;
  uint64_t ended = 0;
  const uint64_t cpu_before = cpu_ns(*gate);
  const auto begin = Clock::now();
  const auto end = begin + std::chrono::seconds(options.seconds);
  auto next_round = begin;
  while (Clock::now() < end) {
    for (auto& c : connections) {
      if (c.fd >= 0 && options.end_after > 0 && c.sent >= options.end_after) {
        if (options.reset) {
          const linger at_once{1, 0};
          ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
        }
        ::close(c.fd);
        c.fd = open_head(c.host, server.port());
        c.sent = 0;
        ++ended;
        continue;
      }
      if (c.fd >= 0 && ::send(c.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
        ++bytes;
        ++c.sent;
        continue;
      }
      if (c.fd >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // Closed by the door (deadline or size): a new one takes its place.
      if (c.fd >= 0) ::close(c.fd);
      c.fd = open_head(c.host, server.port());
      c.sent = 0;
      ++reopened;
    }
    if (options.pause_us > 0) {
      next_round += std::chrono::microseconds(options.pause_us);
      std::this_thread::sleep_until(next_round);
    }
  }
  const double wall_s = std::chrono::duration<double>(Clock::now() - begin).count();
  const double cpu_s = static_cast<double>(cpu_ns(*gate) - cpu_before) / 1e9;
  for (const auto& c : connections) {
    if (c.fd >= 0) ::close(c.fd);
  }

  std::printf("%zu connexions depuis %d adresses, un octet toutes les %d µs chacune, pendant %.1f s\n",
              connections.size(), options.addresses, options.pause_us, wall_s);
  std::printf("octets envoyés : %.0f par seconde ; connexions rouvertes : %llu ; finies par le client (%s) : %llu\n",
              static_cast<double>(bytes) / wall_s, static_cast<unsigned long long>(reopened),
              options.reset ? "réinitialisation" : "fermeture", static_cast<unsigned long long>(ended));
  std::printf("fil de la porte : %.1f %% d'un cœur (%.3f s de processeur)\n", 100.0 * cpu_s / wall_s, cpu_s);
  return 0;
}
