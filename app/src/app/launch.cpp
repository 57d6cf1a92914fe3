#include "app/launch.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/cli_modes.hpp"
#include "integration/error_box.hpp"
#include "integration/icon.hpp"

namespace mardelion {
namespace {

// The instance could not be settled: the user is told why, and the start fails.
int refuse_start(const StartServices& services, const std::string& why) {
  const std::string text = fmt::format("Mardelion ne peut pas démarrer : {}", why);
  std::fputs((text + "\n").c_str(), stderr);
  if (services.error_window) services.error_window(text);
  else (void)error_window(text);
  return 1;
}

}  // namespace

host::WindowOptions main_window_options() {
  host::WindowOptions options;
  options.title = "Mardelion";
  options.app_name = "Mardelion";
  options.width = 1360;
  options.height = 860;
  options.min_width = 360;
  options.min_height = 380;
  options.icon_size = 64;
  options.icon_rgba = render_app_icon(64);
  options.centered = true;
  return options;
}

int run_program(const std::vector<std::string>& args, std::chrono::steady_clock::time_point started_at,
                const StartServices& services) {
  const CommandLine line = read_command_line(args);
  if (line.one_shot_mode) return run_one_shot_mode(*line.one_shot_mode, args);
  LaunchOptions launch = line.launch;
  // A screenshot run never brings a running copy forward and never blocks a later start.
  const bool single = !launch.screenshot_dir;
  std::optional<InstanceFolder> folder;
  if (single) {
    auto found = services.instance_folder();
    if (!found) return refuse_start(services, found.error());
    folder = std::move(found).value();
  }
  if (single && !line.restart) {
    auto claimed = acquire_single_instance(*folder);
    if (!claimed) return refuse_start(services, claimed.error());
    // Another copy runs and was asked to show itself.
    if (!*claimed) return 0;
    launch.instance = std::make_shared<HeldInstance>(std::move(claimed).value());
  }

  // The relaunch takes over only once its window exists.
  std::optional<std::string> takeover_failed;
  bool stood_down = false;
  host::UiContextPtr window;
  const auto on_created = [&window, &services](App& app) {
    window = app.state().ctx;
    if (services.on_created) services.on_created(app);
  };
  const host::AppCreator create = [&](const host::UiContextPtr& ctx) -> host::AppCallbacks {
    if (single && line.restart) {
      auto taken = take_over_single_instance(*folder, services.timing);
      if (!taken || !*taken) {
        if (!taken) takeover_failed = taken.error();
        stood_down = true;
        ctx->send(host::command::Close{});
        return {};
      }
      launch.instance = std::make_shared<HeldInstance>(std::move(taken).value());
    }
    return make_app_creator(launch, started_at, on_created, services.store)(ctx);
  };
  const Status ran = host::run_window(main_window_options(), create);
  if (!ran) {
    std::fputs(fmt::format("Error: {}\n", ran.error()).c_str(), stderr);
    return 1;
  }
  if (takeover_failed) return refuse_start(services, *takeover_failed);
  // The running copy stayed and came forward instead.
  if (stood_down) return 0;
  // A screenshot mode that gave up has said why on standard error.
  if (window && window->temp_bool(kScreenshotFailedKey).value_or(false)) return 1;
  return 0;
}

}  // namespace mardelion
