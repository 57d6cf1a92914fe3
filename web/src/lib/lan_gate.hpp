#pragma once
// The door of the LAN server: accepts connections and keeps each one until its whole request
// head has arrived, then hands it to the HTTP server. A head has a deadline counted from the
// connection's start, however slowly its bytes trickle in, and each address may keep only a
// few heads waiting; so a handful of machines sending a byte now and then cannot fill every
// connection slot. A head holding a NUL byte is closed here: the HTTP server would cut the
// path or a header value at it and serve what comes before.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

namespace mardelion {

struct GateLimits {
  size_t per_address = 4;  // heads waiting at once from one address
  size_t total = 256;      // heads waiting at once from all addresses
  std::chrono::milliseconds head_deadline{5000};
  size_t head_bytes = 16 * 1024;  // a longer head is refused
};

// The numeric text of an IPv4 or IPv6 address; "0.0.0.0" for any other family.
std::string address_text(const sockaddr* address);

enum class HeadCheck { Incomplete, Complete, Refused };

// Judges the bytes received so far on a connection: complete once the empty line that ends the
// head has arrived (CRLF or bare LF line ends; empty lines before the request line are passed
// over, as HTTP allows); refused when the head holds a NUL byte or passes `limit` bytes.
HeadCheck check_head(std::string_view received, size_t limit);

class HeadGate {
 public:
  // Receives a connection whose head has arrived; owns the descriptor from then on.
  using HandOver = std::function<void(int fd, const sockaddr* address, socklen_t length)>;

  // Takes the listening socket over in every case (on failure it is closed here) and starts
  // the gate's thread; an error is the system's text. A thread that cannot be started ends the
  // process, like the server's own.
  static Result<std::unique_ptr<HeadGate>> start(int listener, GateLimits limits, HandOver hand_over);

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
