#include "app/launch.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/app.hpp"
#include "app/cli_modes.hpp"
#include "integration/icon.hpp"
#include "integration/single_instance.hpp"

namespace mardelion {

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

int run_program(const std::vector<std::string>& args, std::chrono::steady_clock::time_point started_at) {
  const CommandLine line = read_command_line(args);
  if (line.one_shot_mode) return run_one_shot_mode(*line.one_shot_mode, args);
  LaunchOptions launch = line.launch;
  // A screenshot run never brings a running copy forward and never blocks a later start.
  if (!launch.screenshot_dir) {
    launch.instance = acquire_single_instance(line.restart);
    // Another copy runs (and was asked to show itself), or the lock could not be made.
    if (!launch.instance) return 0;
  }
  host::UiContextPtr window;
  const Status ran = host::run_window(main_window_options(), make_app_creator(launch, started_at,
                                                                              [&window](App& app) { window = app.state().ctx; }));
  if (!ran) {
    std::fputs(fmt::format("Error: {}\n", ran.error()).c_str(), stderr);
    return 1;
  }
  // A screenshot mode that gave up has said why on standard error.
  if (window && window->temp_bool(kScreenshotFailedKey).value_or(false)) return 1;
  return 0;
}

}  // namespace mardelion
