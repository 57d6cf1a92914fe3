/*
 * Wraps LanServer behind the RunningLanServer interface and keeps the running server in line with
 * the settings. apply_lan_settings compares the LanParams the settings ask for with those of the
 * last start attempt. Only on a change does it destroy the old server, clear the error and start
 * anew through the replaceable start function, keeping either the new server or an error text. The
 * attempted parameters are recorded whatever the outcome.
 */
#include "app/lan_control.hpp"

#include <fmt/format.h>

#include "lan_server.hpp"

namespace mardelion {

namespace {

// Forwards the three queries to the LanServer it owns; destroying it destroys that server.
class RealLanServer final : public RunningLanServer {
 public:
  explicit RealLanServer(LanServer server) : server_(std::move(server)) {}
  std::vector<std::string> tokens() const override { return server_.tokens(); }
  size_t viewer_count() const override { return server_.viewer_count(); }
  uint16_t port() const override { return server_.port(); }

 private:
  LanServer server_;
};

}  // namespace

LanParams lan_params_from(const Settings& settings) {
  return LanParams{settings.lan_port, settings.lan_require_code, settings.lan_show_processes, settings.lan_code};
}

LanConfig lan_config_from(const Settings& settings) {
  LanConfig config;
  config.tokens = settings.lan_tokens;
  // Without a required code, config.code keeps its default value.
  if (settings.lan_require_code) config.code = settings.lan_code;
  config.port = settings.lan_port;
  config.show_processes = settings.lan_show_processes;
  return config;
}

LanStarter real_lan_starter() {
  return [](LanConfig config, std::shared_ptr<SharedState> shared) -> Result<std::unique_ptr<RunningLanServer>> {
    auto started = LanServer::start(std::move(config), std::move(shared));
    if (!started) return error(started.error());
    // The explicit conversion to a pointer to the interface gives the value the lambda's declared
    // Result type.
    return std::unique_ptr<RunningLanServer>(std::make_unique<RealLanServer>(std::move(started).value()));
  };
}

std::string lan_start_error_text(uint16_t port, const std::string& reason) {
  return fmt::format("Partage LAN impossible sur le port {} : {}", port, reason);
}

void apply_lan_settings(LanControl& lan, Settings& settings, const std::shared_ptr<SharedState>& shared,
                        bool screenshot_mode) {
  // The interval reaches the collector even when nothing about the LAN changed.
  shared->interval_ms.store(settings.interval_ms);

  std::optional<LanParams> wanted;
  if (settings.lan_enabled && !screenshot_mode) wanted = lan_params_from(settings);

  // No server is wanted and none was attempted, so there is nothing to stop.
  if (!wanted && !lan.running) return;
  if (wanted && lan.running) {
    if (*wanted == *lan.running) return;
    // For example, a code changed from one value to another, or require_code going from false to
    // true, clears the tokens. Dropping the requirement keeps them.
    if (wanted->code != lan.running->code || (wanted->require_code && !lan.running->require_code)) {
      settings.lan_tokens.clear();  // every paired device must pair again
    }
  }

  // The old server is fully stopped (its workers joined) before the port is bound again.
  lan.server.reset();
  lan.error.reset();

  if (wanted) {
    auto started = lan.start(lan_config_from(settings), shared);
    if (started) {
      lan.server = std::move(started).value();
    } else {
      lan.error = lan_start_error_text(wanted->port, started.error());
    }
  }
  // This is recorded even after a failed start, so the same parameters are not retried on every
  // frame.
  lan.running = std::move(wanted);
}

}  // namespace mardelion
