#include <chrono>
#include <string>
#include <vector>

#include "app/launch.hpp"
#include "platform/root_environment.hpp"

int main(int argc, char** argv) {
  // First of all: the first frame's delay is measured from here.
  const auto started_at = std::chrono::steady_clock::now();
  // Then, before any library or thread reads it: as root, only the variables known to be safe.
  mardelion::platform::use_root_environment();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return mardelion::run_program(args, started_at);
}
