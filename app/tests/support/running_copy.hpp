#pragma once
// A running copy of the program for the single-instance tests: the App, headless, holding the
// instance of a folder, with its settings saved into a list. Its collector is stopped at once.

#include <memory>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "integration/single_instance.hpp"
#include "support/imgui_harness.hpp"
#include "support/update_fakes.hpp"

namespace mardelion::testing {

class RunningCopy {
 public:
  explicit RunningCopy(const InstanceFolder& folder, LaunchOptions launch = {}) {
    auto claimed = acquire_single_instance(folder);
    if (claimed && *claimed) launch.instance = std::make_shared<HeldInstance>(std::move(claimed).value());
    holds_instance_ = launch.instance != nullptr;
    SettingsStore store{[](SettingsRead) { return Settings{}; }, [this](const Settings& s) {
                          saved.push_back(s);
                          return ok_status();
                        }};
    app = std::make_unique<App>(harness.ui_ptr(), std::move(launch), App::Clock::now(), store);
    app->state().shared->request_stop();
    app->state().update_service = offline_update_service();
  }

  bool holds_instance() const { return holds_instance_; }

  // One frame of logic; true when it asked the window to close.
  bool logic_closes() {
    app->logic(harness.ui());
    bool closed = false;
    for (const auto& command : harness.ui().take_commands())
      closed = closed || std::holds_alternative<host::command::Close>(command);
    return closed;
  }

  // The copy ends: its lock goes with it.
  void end() {
    app->on_exit();
    app.reset();
  }

  ImGuiHarness harness;
  std::vector<Settings> saved;
  std::unique_ptr<App> app;

 private:
  bool holds_instance_ = false;
};

}  // namespace mardelion::testing
