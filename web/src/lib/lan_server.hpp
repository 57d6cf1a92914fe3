#pragma once
// The running LAN sharing server: a libmicrohttpd daemon with a pool of three worker threads on
// lan_port of every IPv4 address. The daemon's threads are the workers; each request goes
// through begin_request / finish_request. Dropping the handle stops it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared_state.hpp"
#include "lan_state.hpp"
#include "result.hpp"

struct MHD_Daemon;

namespace mardelion {

class LanServer {
 public:
  // Binds 0.0.0.0:config.port (port 0: one the system picks) and starts the three workers.
  // Error: the system's text for the failed socket call.
  static Result<LanServer> start(LanConfig config, std::shared_ptr<SharedState> shared);

  LanServer(LanServer&& other) noexcept;
  LanServer& operator=(LanServer&& other) noexcept;
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;
  ~LanServer();

  // Closes the listener and every connection and joins the workers; returns within about a
  // second whatever the clients do. Idempotent.
  void stop();

  // The token digests, oldest first; the shell saves them to lan_tokens.
  std::vector<std::string> tokens() const;
  // Client addresses with an admitted snapshot request less than 5 whole seconds ago.
  size_t viewer_count() const;
  // The port the listener is bound to.
  uint16_t port() const { return port_; }

  const std::shared_ptr<LanState>& state() const { return state_; }

 private:
  LanServer(std::shared_ptr<LanState> state, MHD_Daemon* server, uint16_t port);

  std::shared_ptr<LanState> state_;
  MHD_Daemon* server_ = nullptr;
  uint16_t port_ = 0;
};

// The address under which other devices on the local network reach this machine, or none.
std::optional<std::string> lan_address();

}  // namespace mardelion
