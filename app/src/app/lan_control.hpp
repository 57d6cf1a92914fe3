#pragma once
// Turns the LAN part of the live settings into a running, stopped or restarted sharing server,
// and hands the sampling period to the collector. Runs on the ui thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "engine/shared_state.hpp"
#include "lan_state.hpp"
#include "result.hpp"

namespace mardelion {

// The four settings a server is started with.
struct LanParams {
  uint16_t port = 0;
  bool require_code = false;
  bool show_processes = true;
  std::string code;  // kept whether a code is required or not
  friend bool operator==(const LanParams&, const LanParams&) = default;
};

LanParams lan_params_from(const Settings& settings);

// What the server is started with: the token list, the code only when one is required.
LanConfig lan_config_from(const Settings& settings);

// The running server as the shell sees it: what the frame logic, the tab column and the
// settings page ask of it. Destroying it stops the server and joins its workers.
class RunningLanServer {
 public:
  virtual ~RunningLanServer() = default;
  virtual std::vector<std::string> tokens() const = 0;
  virtual size_t viewer_count() const = 0;
  virtual uint16_t port() const = 0;
};

using LanStarter =
    std::function<Result<std::unique_ptr<RunningLanServer>>(LanConfig, std::shared_ptr<SharedState>)>;

// LanServer::start behind the interface above.
LanStarter real_lan_starter();

// The LAN side of the application object.
struct LanControl {
  std::unique_ptr<RunningLanServer> server;
  std::optional<LanParams> running;  // of the last start attempt, kept after a failed one
  std::optional<std::string> error;  // shown in red above every page
  LanStarter start = real_lan_starter();
};

// "Partage LAN impossible sur le port {} : {}".
std::string lan_start_error_text(uint16_t port, const std::string& reason);

// Copies interval_ms to the collector, then starts, restarts or stops the server so that it
// matches the settings (never in screenshot mode). Nothing is restarted while the four values
// are unchanged, so a failed start is retried only once one of them changes. A new code, or
// a code newly required, while a server was running unpairs every device: lan_tokens is
// emptied in `settings`.
void apply_lan_settings(LanControl& lan, Settings& settings, const std::shared_ptr<SharedState>& shared,
                        bool screenshot_mode);

}  // namespace mardelion
