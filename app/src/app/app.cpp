#include "app/app.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/draw_root.hpp"
#include "integration/tray.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/response.hpp"

namespace mardelion {

App::App(host::UiContextPtr ctx, LaunchOptions launch, Clock::time_point started_at,
         SettingsStore store, CollectorArgs collector_template)
    : store_(std::move(store)), started_at_(started_at), launch_(std::move(launch)) {
  LoadedSettings loaded = store_.load(screenshot_mode() ? SettingsRead::LeaveTheFileAlone
                                                       : SettingsRead::MoveAsideWhatCannotBeRead);
  Settings settings = std::move(loaded.settings);
  if (loaded.may_save) save_ = store_.save;
  else save_ = [](const Settings&) { return ok_status(); };

  window_visible_ = std::make_shared<std::atomic<bool>>(!launch_.start_in_tray);
  show_requested_ = std::make_shared<std::atomic<bool>>(false);
  quit_requested_ = std::make_shared<std::atomic<bool>>(false);
  handover_requested_ = std::make_shared<std::atomic<bool>>(false);
  const Clock::time_point built_at = Clock::now();

  auto shared = std::make_shared<SharedState>();

  CollectorArgs args = std::move(collector_template);
  args.shared = shared;
  args.window_visible = window_visible_;
  args.request_repaint = [weak = std::weak_ptr<host::UiContext>(ctx)] {
    if (auto c = weak.lock()) c->request_repaint();
  };
  args.last_hidden_repaint = built_at;
  collector_ = CollectorThread::start(std::move(args));

  {
    std::lock_guard lock(shared->ignored.mutex);
    for (const auto& name : settings.ignored) shared->ignored.names.insert(name);
  }

  state_.results_tx = results_rx_.sender();
  start_update_check_ = [this] { start_update_check(state_); };
  state_.snapshot = std::make_shared<const Snapshot>();
  saved_settings_ = settings;
  state_.settings = std::move(settings);
  state_.shared = shared;
  state_.ctx = ctx;

  if (!screenshot_mode()) {
    tray_icon_ = start_tray(show_requested_, quit_requested_, ctx);
    tray_ = tray_hooks(tray_icon_);
  }

  if (launch_.instance)
    launch_.instance->listener.attach(raise_flag(show_requested_, ctx), raise_flag(handover_requested_, ctx));

  if (state_.settings.always_on_top) ctx->send(host::command::SetLevel{host::WindowLevel::AlwaysOnTop});

  // The collector's period, and the LAN server when sharing is on.
  apply_lan_settings(lan_, state_.settings, shared, screenshot_mode());

  // A first save that fails is told at once: the user would otherwise believe the settings kept.
  // So is a file that could not be read: this run's changes stay in memory.
  if (!screenshot_mode()) {
    if (loaded.may_save) report_failed_save(state_.results_tx, save_(saved_settings_));
    else if (loaded.left_unread) state_.results_tx.send(ActionResult{false, *loaded.left_unread, {}, true});
    else state_.results_tx.send(ActionResult{false, kUnreadableSettingsText});
  }
}

App::~App() {
  collector_.stop_and_join();
}

void App::on_exit() {
  // Whatever closed the window, no more requests are taken.
  if (launch_.instance) launch_.instance->stop_taking_requests();
  state_.shared->request_stop();
  tray_icon_.reset();  // the icon leaves the notification area
}

void App::logic(host::UiContext& ctx) {
  // The elevated copy starts with this one's settings once this one has ended: closing must
  // then exit for real there too, as it has no notification area of its own.
  if (handover_requested_->exchange(false)) {
    state_.settings.close_to_tray = false;
    quit_requested_->store(true);
  }
  FrameLogicParts parts{state_,           saved_settings_,    lan_,
                        save_,            *window_visible_,   *show_requested_,
                        *quit_requested_, screenshot_mode(),  launch_.start_in_tray,
                        frame_count_,     last_update_check_, tray_,
                        start_update_check_};
  // A copy that quits takes no more requests from this moment: a later start is never told
  // "taken" by a window that is going away; it waits for the lock instead.
  if (run_frame_logic(ctx, parts, Clock::now()) && launch_.instance) launch_.instance->stop_taking_requests();
}

void App::refresh_data(bool ctrl_held_with_focus) { refresh_live_data(state_, pages_, ctrl_held_with_focus); }

void App::ui(host::UiContext& ctx) {
  ++frame_count_;
  if (!first_frame_ms_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at_);
    first_frame_ms_ = elapsed.count() > 0 ? static_cast<uint64_t>(elapsed.count()) : 0;
  }
  // The pictures show the pages as a user finds them, the pointer elsewhere: the display's
  // own pointer (the screen's centre under Xvfb) would rest on a table and hold back what
  // waits for it to leave, such as the anomaly banner.
  if (screenshot_mode()) ui::pointer_away();
  DrawRootParts parts{state_, pages_, results_rx_, toast_, lan_, offered_update_version(state_.update),
                      screenshot_, launch_.screenshot_dir, first_frame_ms_.value_or(0)};
  draw_root(ctx, parts, Clock::now());
}

host::AppCreator make_app_creator(LaunchOptions launch, App::Clock::time_point started_at,
                                  std::function<void(App&)> on_created, SettingsStore store) {
  return [launch = std::move(launch), started_at, on_created = std::move(on_created),
          store = std::move(store)](const host::UiContextPtr& ctx) {
    // Fonts and theme first: the window's ImGui context exists by now.
    theme::install_fonts(*ImGui::GetCurrentContext());
    auto app = std::make_shared<App>(ctx, launch, started_at, store);
    if (on_created) on_created(*app);
    host::AppCallbacks callbacks;
    callbacks.logic = [app](host::UiContext& c) { app->logic(c); };
    callbacks.ui = [app](host::UiContext& c) { app->ui(c); };
    callbacks.on_exit = [app] { app->on_exit(); };
    return callbacks;
  };
}

}  // namespace mardelion
