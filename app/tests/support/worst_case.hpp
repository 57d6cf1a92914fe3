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

struct WorstCase {
  explicit WorstCase(const host::UiContextPtr& ctx);
  // One frame of the whole window.
  void draw(host::UiContext& ctx);

  AppState state;
  PageStates pages;
  ActionReceiver results;
  std::optional<Toast> toast;
  LanControl lan;
  ScreenshotState screenshot;
  std::optional<std::filesystem::path> no_screenshot;
};

}  // namespace mardelion::testing
