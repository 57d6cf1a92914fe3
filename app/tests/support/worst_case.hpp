#pragma once
// The worst case a window must show: long names and texts in every list, hundreds of processes,
// many findings, services, startup entries and sessions (each with its processes shown), a
// history with a first per-minute point, an offered update, a running LAN share with a code,
// a LAN error line above every page. Drawn through the drawing root, as the App draws it.
//
//   testing::WorstCase w(harness.ui_ptr());
//   harness.bare_frame([&] { w.draw(harness.ui()); });

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/draw_root.hpp"

namespace mardelion::testing {

// "{stem}-{i}-" followed by words enough to overflow any column.
std::string long_text(std::string_view stem, std::size_t i);

Snapshot worst_case_snapshot(uint64_t sequence);
std::vector<Alert> worst_case_alerts();

// What the whole window draws from, as the App holds it, wired to a window's context.
struct RootParts {
  explicit RootParts(const host::UiContextPtr& ctx);
  // One frame of the whole window, offering `offered_update` when given.
  void draw(host::UiContext& ctx, std::optional<std::string> offered_update,
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  AppState state;
  PageStates pages;
  ActionReceiver results;
  std::optional<Toast> toast;
  LanControl lan;
  ScreenshotState screenshot;
  std::optional<std::filesystem::path> no_screenshot;
};

struct WorstCase : RootParts {
  explicit WorstCase(const host::UiContextPtr& ctx);
  // One frame of the whole window.
  void draw(host::UiContext& ctx) { RootParts::draw(ctx, std::string("12.34.567")); }
};

}  // namespace mardelion::testing
