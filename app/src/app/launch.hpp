#pragma once
// The program's start: command line, one-shot modes, then the window with the App.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "host/host.hpp"
#include "integration/single_instance.hpp"

namespace mardelion {

// "Mardelion", 1360 × 860 (at least 360 × 380), centred, with the drawn 64 × 64 icon.
host::WindowOptions main_window_options();

// What the start takes from the system: the real ones by default, stand-ins in tests.
struct StartServices {
  std::function<Result<InstanceFolder>()> instance_folder = [] { return mardelion::instance_folder(); };
  // Tells why the program cannot start, in a window when there is a display (standard error
  // gets the text in every case).
  std::function<void(const std::string&)> error_window;
  InstanceTiming timing;
  SettingsStore store;
  std::function<void(App&)> on_created;
};

// Everything `main` does after noting the start time; returns the exit code. `args` leave
// out the program's own path.
//
// A normal start takes the single instance before its window: exit code 0 without a window
// when a running copy was asked to show itself, 1 with the reason (standard error and an
// error window) when the instance lock cannot be taken. The relaunch with administrator
// rights ("--restart") opens its window first and only then asks the running copy to hand
// over, so a relaunch that cannot open a window leaves the running copy as it was; the
// settings are loaded once the old copy has saved them and released its lock.
int run_program(const std::vector<std::string>& args, std::chrono::steady_clock::time_point started_at,
                const StartServices& services = {});

}  // namespace mardelion
