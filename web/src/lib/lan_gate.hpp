#pragma once
// The door of the LAN server: accepts connections and keeps each one until its whole request
// head has arrived, then hands it to the HTTP server. A head has a deadline counted from the
// connection's start, however slowly its bytes trickle in, and each address may keep only a
// few heads waiting; so a handful of machines sending a byte now and then cannot fill every
// connection slot. It also caps the connections open at once, per address and in all, so that
// the HTTP server never meets limits of its own: one over its address's cap is closed, while at
// the total new connections wait in the system's queue until room is made. A head holding a
// NUL byte is closed here: the HTTP server would cut the path or a header value at it and serve
// what comes before. A head that trickles in costs the gate's thread a bounded share of its
// time, however slow it comes: it is looked at on arrival while young, then at most once per
// `trickle_gap`. A connection that its client resets, or whose client ends its side, leaves its
// place at once.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "result.hpp"

namespace mardelion {

struct GateLimits {
  size_t heads_per_address = 4;  // heads waiting at once from one address
  // Connections open at once, heads waiting and handed over alike: from one address (a browser
  // opens up to six to one server), and from all.
  size_t per_address = 6;
  size_t total = 256;
  std::chrono::milliseconds head_deadline{5000};
  size_t head_bytes = 16 * 1024;  // a longer head is refused
  // The bytes of a waiting head stay with the system until the HTTP server reads them, and each
  // look at them costs what has arrived so far, however little is new. A head is looked at on
  // each of its first few arrivals; one that goes on trickling, at most once per this gap, and
  // once more at its deadline.
  std::chrono::milliseconds trickle_gap{20};
};

// The connections handed over to the HTTP server and not yet closed, by client address. The
// gate counts each one as it hands it over; the server's threads report its close.
class OpenConnections {
 public:
  void opened(const std::string& client);
  void closed(const std::string& client);
  size_t of_client(const std::string& client) const;
  size_t total() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, size_t> per_client_;
  size_t total_ = 0;
};

// The numeric text of an IPv4 or IPv6 address; "0.0.0.0" for any other family.
std::string address_text(const sockaddr* address);

enum class HeadCheck { Incomplete, Complete, Refused };

// Judges the bytes received so far on a connection: complete once the empty line that ends the
// head has arrived (CRLF or bare LF line ends; empty lines before the request line are passed
// over, as HTTP allows); refused when the head holds a NUL byte or passes `limit` bytes.
HeadCheck check_head(std::string_view received, size_t limit);

// The same judgement on bytes that come in pieces, each byte looked at once: what it keeps of
// the bytes before is where it stands after the last line break.
class HeadScanner {
 public:
  explicit HeadScanner(size_t limit = 0) : limit_(limit) {}

  // The judgement of `check_head` on every byte fed so far followed by `more`. Once complete
  // or refused, it stays so and further bytes are not looked at.
  HeadCheck feed(std::string_view more);
  // The bytes looked at so far.
  size_t seen() const { return seen_; }

 private:
  enum class State { BlankLines, InLine, AfterLineFeed, AfterLineFeedReturn };
  size_t limit_;
  size_t seen_ = 0;
  State state_ = State::BlankLines;
  HeadCheck verdict_ = HeadCheck::Incomplete;
};

class HeadGate {
 public:
  // Receives a connection whose head has arrived; owns the descriptor from then on. True when
  // the server took it, and so will report its close to `open`; false when it closed it at once.
  using HandOver = std::function<bool(int fd, const sockaddr* address, socklen_t length)>;

  // Takes the listening socket over in every case (on failure it is closed here) and starts
  // the gate's thread; an error is the system's text. A thread that cannot be started ends the
  // process, like the server's own. A connection is admitted only while its address and all
  // addresses stay within `limits`, counting the heads waiting here and the connections in
  // `open`.
  static Result<std::unique_ptr<HeadGate>> start(int listener, GateLimits limits,
                                                 std::shared_ptr<OpenConnections> open, HandOver hand_over);

  // Stops the thread, then closes the listener and every connection still waiting.
  ~HeadGate();
  HeadGate(const HeadGate&) = delete;
  HeadGate& operator=(const HeadGate&) = delete;

  struct Impl;

 private:
  explicit HeadGate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mardelion
