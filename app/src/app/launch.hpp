#pragma once
// The program's start: command line, one-shot modes, then the window with the App.

#include <chrono>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "host/host.hpp"

namespace mardelion {

// "Mardelion", 1360 × 860 (at least 360 × 380), centred, with the drawn 64 × 64 icon.
host::WindowOptions main_window_options();

// Everything `main` does after noting the start time; returns the exit code. `args` leave
// out the program's own path.
int run_program(const std::vector<std::string>& args, std::chrono::steady_clock::time_point started_at);

}  // namespace mardelion
