#include "lan_gate.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win/error_text.hpp"

namespace mardelion {
namespace {

using Clock = std::chrono::steady_clock;

// While the process has no descriptor left, or the connections open at once are at their
// total, accepting pauses this long instead of spinning; new clients wait in the system's queue.
constexpr auto kAcceptPause = std::chrono::milliseconds(20);

// Arrivals of a head looked at as they come: a head sent whole, or in a few segments, is handed
// over at once.
constexpr size_t kPromptLooks = 8;

// The receive buffer of each connection (the system doubles it for its own bookkeeping).
constexpr size_t kReceiveBuffer = 64 * 1024;

}  // namespace

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    return "0.0.0.0";
  }
  return text;
}

HeadCheck HeadScanner::feed(std::string_view more) {
  for (const char c : more) {
    if (verdict_ != HeadCheck::Incomplete) break;
    if (seen_ == limit_) {
      verdict_ = HeadCheck::Refused;
      break;
    }
    ++seen_;
    if (state_ == State::BlankLines) {
      if (c == '\r' || c == '\n') continue;
      state_ = State::InLine;
    }
    if (c == '\0') {
      verdict_ = HeadCheck::Refused;
    } else if (c == '\n' && (state_ == State::AfterLineFeed || state_ == State::AfterLineFeedReturn)) {
      verdict_ = HeadCheck::Complete;
    } else if (c == '\r' && state_ == State::AfterLineFeed) {
      state_ = State::AfterLineFeedReturn;
    } else {
      state_ = c == '\n' ? State::AfterLineFeed : State::InLine;
    }
  }
  if (verdict_ == HeadCheck::Incomplete && seen_ >= limit_) verdict_ = HeadCheck::Refused;
  return verdict_;
}

HeadCheck check_head(std::string_view received, size_t limit) { return HeadScanner(limit).feed(received); }

void OpenConnections::opened(const std::string& client) {
  std::lock_guard lock(mutex_);
  ++per_client_[client];
  ++total_;
}

void OpenConnections::closed(const std::string& client) {
  std::lock_guard lock(mutex_);
  const auto it = per_client_.find(client);
  if (it == per_client_.end()) return;
  if (--it->second == 0) per_client_.erase(it);
  --total_;
}

size_t OpenConnections::of_client(const std::string& client) const {
  std::lock_guard lock(mutex_);
  const auto it = per_client_.find(client);
  return it == per_client_.end() ? 0 : it->second;
}

size_t OpenConnections::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

struct HeadGate::Impl {
  struct Waiting {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string client;
    Clock::time_point deadline;
    HeadScanner head;
    size_t looks = 0;
    Clock::time_point last_look;
    std::optional<Clock::time_point> look_at;  // a look planned for bytes that came meanwhile
    uint32_t events = 0;                       // what epoll reported since the last look
  };

  int listener = -1;
  int poller = -1;
  int stop_signal = -1;
  GateLimits limits;
  std::shared_ptr<OpenConnections> open;
  HandOver hand_over;
  std::unordered_map<int, Waiting> waiting;  // by descriptor
  std::unordered_map<std::string, size_t> per_client;
  std::optional<Clock::time_point> accept_paused_until;
  std::string peeked;
  std::thread thread;

  ~Impl() {
    for (const auto& entry : waiting) ::close(entry.first);
    if (listener >= 0) ::close(listener);
    if (poller >= 0) ::close(poller);
    if (stop_signal >= 0) ::close(stop_signal);
  }

  void watch_listener(bool on) {
    epoll_event event{};
    event.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
    event.data.fd = listener;
    epoll_ctl(poller, EPOLL_CTL_MOD, listener, &event);
  }

  // Edge-triggered: the bytes are only peeked at, so a level-triggered watch would fire again
  // at once; each new arrival wakes the gate once.
  static constexpr uint32_t kHeadEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;
  // A head waiting for its next look is woken only by the end of its connection, once: errors
  // and hang-ups are reported whatever the mask, and a level-triggered watch would report a
  // reset again on every round until that look.
  static constexpr uint32_t kParkedEvents = EPOLLRDHUP | EPOLLET;

  void watch(int fd, bool on) {
    epoll_event event{};
    event.events = on ? kHeadEvents : kParkedEvents;
    event.data.fd = fd;
    epoll_ctl(poller, EPOLL_CTL_MOD, fd, &event);
  }

  void forget(int fd) {
    const auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    if (auto count = per_client.find(it->second.client); count != per_client.end() && --count->second == 0) {
      per_client.erase(count);
    }
    waiting.erase(it);
  }

  void drop(int fd) {
    forget(fd);
    ::close(fd);
  }

  void pause_accepting(Clock::time_point now) {
    watch_listener(false);
    accept_paused_until = now + kAcceptPause;
  }

  // At the total, a connection waits in the system's queue instead of being turned away: the
  // HTTP server's workers may notice the close of those it holds a while after their clients
  // left, and room is soon made.
  void accept_all(Clock::time_point now) {
    for (;;) {
      if (waiting.size() + open->total() >= limits.total) return pause_accepting(now);
      Waiting entry;
      entry.length = sizeof entry.address;
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&entry.address), &entry.length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_accepting(now);
        return;  // EAGAIN, or a connection that went before it was taken
      }
      entry.client = address_text(reinterpret_cast<const sockaddr*>(&entry.address));
      size_t& count = per_client[entry.client];
      if (count >= limits.heads_per_address || count + open->of_client(entry.client) >= limits.per_address) {
        if (count == 0) per_client.erase(entry.client);
        ::close(fd);
        continue;
      }
      epoll_event event{};
      event.events = kHeadEvents;
      event.data.fd = fd;
      if (epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) != 0) {
        if (count == 0) per_client.erase(entry.client);
        ::close(fd);
        continue;
      }
      ++count;
      entry.deadline = now + limits.head_deadline;
      entry.head = HeadScanner(limits.head_bytes);
      waiting.emplace(fd, std::move(entry));
    }
  }

  // New bytes on a waiting connection: looked at now while the head is young, else in a
  // moment, with whatever else comes meanwhile. A connection that can bring nothing more leaves
  // its place at once: one reset or in error is closed, and one whose client ended its side has
  // its last look now (what it sent may still be a whole head).
  void arrived(int fd, uint32_t events, Clock::time_point now) {
    const auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    if (events & (EPOLLERR | EPOLLHUP)) return drop(fd);
    Waiting& waiter = it->second;
    waiter.events |= events;
    if (events & EPOLLRDHUP) return look(fd, now);
    if (waiter.look_at) return;
    if (waiter.looks < kPromptLooks || now - waiter.last_look >= limits.trickle_gap) return look(fd, now);
    // Until that look, its arrivals do not wake the gate.
    waiter.look_at = waiter.last_look + limits.trickle_gap;
    watch(fd, false);
  }

  // The bytes are only peeked at, for the HTTP server reads the head again; the scanner goes on
  // from the last byte it saw.
  void look(int fd, Clock::time_point now) {
    const auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    Waiting& waiter = it->second;
    const uint32_t events = std::exchange(waiter.events, 0u);
    const bool unwatched = waiter.look_at.has_value();
    waiter.look_at.reset();
    ++waiter.looks;
    waiter.last_look = now;
    peeked.resize(limits.head_bytes);
    const ssize_t n = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (unwatched) watch(fd, true);
      return;
    }
    if (n <= 0) return drop(fd);
    const std::string_view received(peeked.data(), static_cast<size_t>(n));
    switch (waiter.head.feed(received.substr(std::min(waiter.head.seen(), received.size())))) {
      case HeadCheck::Complete: {
        const Waiting entry = waiter;
        forget(fd);
        // Counted before the server has it: its close may be reported before hand_over returns.
        open->opened(entry.client);
        if (!hand_over(fd, reinterpret_cast<const sockaddr*>(&entry.address), entry.length)) {
          open->closed(entry.client);
        }
        return;
      }
      case HeadCheck::Refused:
        return drop(fd);
      case HeadCheck::Incomplete:
        // A client that stopped sending cannot finish its head.
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) return drop(fd);
        // Watched again: the bytes already here wake the gate at once, which plans the next look.
        if (unwatched) watch(fd, true);
        return;
    }
  }

  // The planned looks that are due, then the heads past their deadline: each has one last
  // look at what came before it is closed.
  void look_and_expire(Clock::time_point now) {
    std::vector<int> due, late;
    for (const auto& [fd, entry] : waiting) {
      if (entry.deadline <= now) {
        late.push_back(fd);
      } else if (entry.look_at && *entry.look_at <= now) {
        due.push_back(fd);
      }
    }
    for (const int fd : due) look(fd, now);
    for (const int fd : late) {
      if (const auto it = waiting.find(fd); it != waiting.end() && it->second.look_at) look(fd, now);
      if (waiting.contains(fd)) drop(fd);
    }
  }

  int wait_ms(Clock::time_point now) const {
    std::optional<Clock::time_point> next = accept_paused_until;
    for (const auto& [fd, entry] : waiting) {
      const Clock::time_point wake = entry.look_at ? std::min(*entry.look_at, entry.deadline) : entry.deadline;
      if (!next || wake < *next) next = wake;
    }
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounded up, so the wait does not wake a little early and spin.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
  }

  void run() {
    epoll_event events[64];
    for (;;) {
      const int n = epoll_wait(poller, events, 64, wait_ms(Clock::now()));
      if (n < 0 && errno != EINTR) return;
      const auto now = Clock::now();
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stop_signal) return;
        if (fd == listener) {
          accept_all(now);
        } else {
          arrived(fd, events[i].events, now);
        }
      }
      if (accept_paused_until && *accept_paused_until <= now) {
        accept_paused_until.reset();
        watch_listener(true);
      }
      look_and_expire(now);
    }
  }
};

HeadGate::HeadGate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HeadGate>> HeadGate::start(int listener, GateLimits limits,
                                                   std::shared_ptr<OpenConnections> open, HandOver hand_over) {
  auto impl = std::make_unique<Impl>();
  impl->listener = listener;
  impl->limits = limits;
  impl->open = std::move(open);
  impl->hand_over = std::move(hand_over);
  // A fixed receive buffer, handed down to every connection: the system then packs the bytes
  // of a head that trickles in, instead of growing the buffer to hold one small block per
  // byte, and a look at a waiting head no longer walks thousands of them. Room for the longest
  // head several times over; without it (never seen) only the cost changes.
  const int receive_buffer = static_cast<int>(std::max<size_t>(kReceiveBuffer, 4 * limits.head_bytes));
  ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  impl->poller = epoll_create1(EPOLL_CLOEXEC);
  if (impl->poller < 0) return error(os_error_text(errno));
  impl->stop_signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_signal < 0) return error(os_error_text(errno));
  for (const int fd : {listener, impl->stop_signal}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(impl->poller, EPOLL_CTL_ADD, fd, &event) != 0) return error(os_error_text(errno));
  }
  Impl& running = *impl;
  impl->thread = std::thread([&running] {
    pthread_setname_np(pthread_self(), "porte-lan");  // seen as such in top -H and by the trickle bench
    running.run();
  });
  return std::unique_ptr<HeadGate>(new HeadGate(std::move(impl)));
}

HeadGate::~HeadGate() {
  const uint64_t one = 1;
  (void)!::write(impl_->stop_signal, &one, sizeof one);
  impl_->thread.join();
}

}  // namespace mardelion
