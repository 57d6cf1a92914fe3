// What the command line asks for: one-shot modes first, then the launch options.

#include <gtest/gtest.h>

#include "app/command_line.hpp"

namespace mardelion {
namespace {

// The first row shows that --set-taskmgr wins over --unset-taskmgr although it comes later, so
// modes are tried in a fixed order rather than in argument order. --apply-update needs exactly
// three values after it, whatever they are. --finish-update counts only as the first argument.
// Matching is exact and case-sensitive.
TEST(MainCommandLine, OneShotModesWinInTheirOrder) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> mode;
  } cases[] = {
      {{"--tray", "--unset-taskmgr", "--set-taskmgr", "--cleanup"}, "--set-taskmgr"},
      {{"--unset-taskmgr"}, "--unset-taskmgr"},
      {{"--apply-update", "m.json", "setup.exe", "42"}, "--apply-update"},
      {{"--apply-update", "m.json", "setup.exe"}, std::nullopt},  // wrong count: not a mode
      {{"--apply-update", "m.json", "setup.exe", "--cleanup"}, "--apply-update"},
      {{"--finish-update", "1.2.0", "42"}, "--finish-update"},
      {{"x", "--finish-update", "1.2.0"}, std::nullopt},  // only as the first argument
      {{"--verify-release", "m.json", "setup.exe"}, "--verify-release"},
      {{"--verify-release", "m.json", "setup.exe", "x", "--cleanup"}, "--cleanup"},
      {{"--tray", "--cleanup"}, "--cleanup"},
      {{"--screenshot", "--cleanup"}, "--cleanup"},
      {{"--Cleanup", "-cleanup"}, std::nullopt},
      {{}, std::nullopt},
  };
  // Each failure is labelled with the first argument, or "(none)" when there are none.
  for (const auto& c : cases) {
    EXPECT_EQ(read_command_line(c.args).one_shot_mode, c.mode)
        << (c.args.empty() ? std::string("(none)") : c.args.front());
  }
}

// --screenshot takes the next argument as its folder even when that looks like a flag or is empty,
// and the first one wins. When it is the last argument it is ignored. --tray is still read after
// being taken as the folder, but --restart is not.
TEST(MainCommandLine, LaunchOptions) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> screenshot;
    bool tray;
    bool restart;
  } cases[] = {
      {{}, std::nullopt, false, false},
      {{"--tray"}, std::nullopt, true, false},
      {{"--TRAY", "---tray", "-tray"}, std::nullopt, false, false},
      {{"--restart"}, std::nullopt, false, true},
      {{"--screenshot"}, std::nullopt, false, false},  // last argument: a normal start
      {{"--restart", "--screenshot"}, std::nullopt, false, true},
      {{"--screenshot", "captures", "--restart"}, "captures", false, false},
      {{"--screenshot", "--tray"}, "--tray", true, false},
      {{"--screenshot", ""}, "", false, false},
      {{"--screenshot", "a", "--screenshot", "b"}, "a", false, false},
  };
  for (const auto& c : cases) {
    const CommandLine line = read_command_line(c.args);
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    // None of these rows may be read as a one-shot mode.
    EXPECT_FALSE(line.one_shot_mode.has_value()) << label;
    ASSERT_EQ(line.launch.screenshot_dir.has_value(), c.screenshot.has_value()) << label;
    if (c.screenshot) {
      EXPECT_EQ(line.launch.screenshot_dir->string(), *c.screenshot) << label;
    }
    EXPECT_EQ(line.launch.start_in_tray, c.tray) << label;
    EXPECT_EQ(line.restart, c.restart) << label;
  }
}

}  // namespace
}  // namespace mardelion
