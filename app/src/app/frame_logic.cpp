#include "app/frame_logic.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace mardelion {

namespace {

constexpr uint64_t kHiddenPeriodMs = 3000;
constexpr auto kUpdateCheckEvery = std::chrono::seconds(86'400);

void handle_show_request(host::UiContext& ctx, FrameLogicParts& p) {
  if (!p.show_requested.exchange(false)) return;
  p.window_visible.store(true);
  ctx.send(host::command::Show{});
  ctx.send(host::command::Restore{});
  ctx.send(host::command::Focus{});
}

// True when the window closes for good.
bool handle_close(host::UiContext& ctx, FrameLogicParts& p, bool tray_available) {
  if (p.quit_requested.load()) {
    ctx.send(host::command::Close{});
    return true;
  }
  if (ctx.close_requested() && p.state.settings.close_to_tray && tray_available && !p.screenshot_mode) {
    ctx.send(host::command::CancelClose{});
    ctx.send(host::command::Hide{});
    p.window_visible.store(false);
    return false;
  }
  return ctx.close_requested();
}

void save_changed_settings(FrameLogicParts& p) {
  if (p.state.settings == p.saved_settings) return;
  apply_lan_settings(p.lan, p.state.settings, p.state.shared, p.screenshot_mode);
  p.saved_settings = p.state.settings;
  if (p.screenshot_mode) return;
  report_failed_save(p.state.results_tx, p.save(p.saved_settings));
}

}  // namespace

void report_failed_save(const ActionSender& results, const Status& saved) {
  if (!saved) results.send(ActionResult{false, fmt::format("réglages non enregistrés : {}", saved.error())});
}

std::string tray_tooltip_text(const Snapshot& snapshot) {
  float ram = 0;
  if (snapshot.memory.total != 0) {
    const uint64_t total = snapshot.memory.total;
    ram = static_cast<float>(total - std::min(snapshot.memory.available, total)) / static_cast<float>(total) * 100.0f;
  }
  return fmt::format("Mardelion · CPU {:.0f} % · RAM {:.0f} %", snapshot.cpu.total, ram);
}

bool update_check_due(std::optional<FrameClock::time_point> last_check, FrameClock::time_point now,
                      bool check_updates, bool screenshot_mode) {
  if (!check_updates || screenshot_mode) return false;
  return !last_check || now - *last_check > kUpdateCheckEvery;
}

uint64_t collector_period(uint64_t setting, bool window_visible, const RunningLanServer* server) {
  if (window_visible) return setting;
  if (server && server->viewer_count() > 0) return setting;
  return std::max(setting, kHiddenPeriodMs);
}

bool sync_lan_tokens(Settings& settings, std::vector<std::string> server_tokens) {
  if (server_tokens == settings.lan_tokens) return false;
  settings.lan_tokens = std::move(server_tokens);
  return true;
}

bool run_frame_logic(host::UiContext& ctx, FrameLogicParts& p, FrameClock::time_point now) {
  handle_show_request(ctx, p);

  if (ctx.temp_bool("quitter").value_or(false)) p.quit_requested.store(true);

  const bool tray_available = p.tray.available && p.tray.available();
  p.state.tray_available = tray_available;  // the Réglages page says when there is none
  const bool closing = handle_close(ctx, p, tray_available);

  // Hidden at start while the first frames are drawn; a show request that came first wins
  // (it made the window visible), so it is never undone here.
  if (p.start_in_tray && p.frame_count < 3 && !p.window_visible.load()) {
    if (tray_available) {
      ctx.send(host::command::Hide{});
    } else {
      // Without an icon the window stays on screen; the collector must not slow down as if
      // it were hidden.
      p.window_visible.store(true);
    }
  }

  // The reference is kept until the end of the frame's logic.
  const SnapshotPtr latest = read_latest(*p.state.shared);
  if (latest->sequence % 5 == 0 && p.tray.set_tooltip) p.tray.set_tooltip(tray_tooltip_text(*latest));

  if (update_check_due(p.last_update_check, now, p.state.settings.check_updates, p.screenshot_mode)) {
    p.last_update_check = now;
    if (p.start_update_check) p.start_update_check();
  }

  if (p.lan.server) sync_lan_tokens(p.state.settings, p.lan.server->tokens());

  p.state.shared->interval_ms.store(
      collector_period(p.state.settings.interval_ms, p.window_visible.load(), p.lan.server.get()));

  save_changed_settings(p);
  return closing;
}

}  // namespace mardelion
