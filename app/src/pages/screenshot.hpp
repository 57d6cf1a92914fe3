#pragma once
// The screenshot mode: every page in turn, one PNG of each and the timing file "mesures.txt"
// in the chosen folder, then the window closes. Waits are bounded: without samples or without
// a delivered capture the mode gives up with a message and the program ends with an error; so
// it does when not one image could be written (one image that fails is only told).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "host/host.hpp"
#include "platform/files_as_user.hpp"
#include "result.hpp"

namespace mardelion {

struct ScreenshotState {
  using Clock = std::chrono::steady_clock;
  std::string log;  // one timing line per requested capture
  std::optional<Clock::time_point> page_started;
  uint32_t pages_done = 0;
  std::shared_ptr<std::atomic<bool>> pending;  // "done" flag of the requested capture
  std::optional<Clock::time_point> mode_started;        // first frame of the mode
  std::optional<Clock::time_point> capture_requested;   // when `pending` was requested
  std::optional<std::string> failure;  // set when the mode gave up; the exit code is then 1
  // Images written so far: a run that wrote none gives up at the end (nothing was captured).
  std::shared_ptr<std::atomic<uint32_t>> images_written = std::make_shared<std::atomic<uint32_t>>(0);
};

// How long the mode waits before it gives up.
struct ScreenshotLimits {
  std::chrono::milliseconds samples{60'000};  // for the collector's first six samples
  std::chrono::milliseconds capture{15'000};  // for one requested image
};

// "{index}-{Page}.png", e.g. "0-Processes.png".
std::string screenshot_file_name(uint32_t index, Page page);

// The temporary value (a bool in the window context) set when the mode gave up, so that the
// program ends with an error code.
inline constexpr const char* kScreenshotFailedKey = "capture_interrompue";

// Called at the end of every drawn frame while the mode is on.
void drive_screenshot_mode(ScreenshotState& shot, AppState& state, const std::filesystem::path& folder,
                           uint64_t first_frame_ms, ScreenshotState::Clock::time_point now,
                           const ScreenshotLimits& limits = {});

// The chosen folder, written with the rights of the user this copy works for: a copy elevated
// through pkexec writes the invoking user's files, never through a link planted there.
Result<platform::UserFolder> screenshot_folder(const std::filesystem::path& folder);

// Writes the image as the opaque RGBA PNG `name` of the folder, creating the missing folders.
Status save_png(const platform::UserFolder& folder, std::string_view name, const host::CapturedImage& image);

// The capture callback's body: saves the image (a failure goes to standard error only; a
// success counts in `written`), sets the flag and asks for a repaint.
void capture_worker(const std::filesystem::path& folder, const std::string& name,
                    const std::shared_ptr<std::atomic<bool>>& done,
                    const std::shared_ptr<std::atomic<uint32_t>>& written, const host::UiContextPtr& ctx,
                    const host::CapturedImage& image);

}  // namespace mardelion
