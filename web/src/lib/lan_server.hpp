#pragma once
// The running LAN sharing server: a libmicrohttpd daemon with a pool of three worker threads on
// lan_port of every IPv4 address. Connections come in through the head gate, which hands each
// one over once its request head has arrived; the daemon's threads are the workers; each
// request goes through begin_request / finish_request and gets its own connection. Dropping the
// handle stops it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared_state.hpp"
#include "lan_gate.hpp"
#include "lan_state.hpp"
#include "result.hpp"

struct MHD_Daemon;

namespace mardelion {

struct ServerContext;

// How long and how many: the door's limits on request heads and open connections, then the
// HTTP server's own timings.
struct LanLimits {
  GateLimits gate;
  // A connection that sends nothing for this long is closed.
  unsigned idle_timeout_secs = 10;
  // A request body must have arrived this long after its head.
  std::chrono::milliseconds body_deadline{10000};
  // How long stop waits for the HTTP server to end before it leaves it behind.
  std::chrono::milliseconds stop_wait{2000};
};

class LanServer {
 public:
  // Binds 0.0.0.0:config.port (port 0: one the system picks) and starts the three workers.
  // Error: the system's text for the failed socket call.
  static Result<LanServer> start(LanConfig config, std::shared_ptr<SharedState> shared, LanLimits limits = {});

  LanServer(LanServer&& other) noexcept;
  LanServer& operator=(LanServer&& other) noexcept;
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;
  ~LanServer();

  // Closes the listener and every connection and joins the workers; returns within moments
  // whatever the clients do. Should the HTTP library hang while stopping, stop still returns
  // after `stop_wait` and leaves that server behind, so that the program can go on or end.
  // Idempotent.
  void stop();

  // The token digests, oldest first; the shell saves them to lan_tokens.
  std::vector<std::string> tokens() const;
  // Client addresses with an admitted snapshot request less than 5 whole seconds ago.
  size_t viewer_count() const;
  // The port the listener is bound to.
  uint16_t port() const { return port_; }

  const std::shared_ptr<LanState>& state() const { return state_; }

 private:
  LanServer(std::shared_ptr<LanState> state, std::unique_ptr<ServerContext> context, MHD_Daemon* server,
            std::unique_ptr<HeadGate> gate, uint16_t port, std::chrono::milliseconds stop_wait);

  std::shared_ptr<LanState> state_;
  std::unique_ptr<ServerContext> context_;
  MHD_Daemon* server_ = nullptr;
  std::unique_ptr<HeadGate> gate_;
  uint16_t port_ = 0;
  std::chrono::milliseconds stop_wait_{0};
};

// The address under which other devices on the local network reach this machine, or none.
std::optional<std::string> lan_address();

}  // namespace mardelion
