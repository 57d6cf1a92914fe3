/*
 * Runs the screenshot mode one frame at a time. It waits for enough history samples, then shows
 * each page of kAllPages for a fixed delay, asks the host to capture the next frame and waits for
 * that capture's done flag before moving on. Each capture callback runs capture_worker, which
 * encodes the image as an opaque PNG through stb and writes it into the invoking user's folder,
 * counting successes in a shared counter. ScreenshotState carries progress between frames, and
 * give_up ends the mode with the failure flag set. After the last page it writes the timing log
 * and closes the window.
 */
#include "pages/screenshot.hpp"

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <vector>

namespace mardelion {

namespace {

constexpr uint32_t kPageCount = static_cast<uint32_t>(kAllPages.size());
constexpr auto kPageShownFor = std::chrono::milliseconds(1200);
// Images and timings are the user's documents: the usual rights of a new file (umask applies).
constexpr unsigned kFileMode = 0666;
// Starting capacity of the encoded PNG string (1 MiB), reserved once so the chunk appends
// reallocate less.
constexpr std::size_t kPngReserve = 1 << 20;

// stb's write callback: it appends each encoded chunk to the std::string passed as context and
// ignores non-positive sizes.
void append_chunk(void* context, void* data, int size) {
  if (size > 0) static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Once `failure` is set, every later drive_screenshot_mode call returns at once. The flag in the
// window context is set before Close is sent, and both steps need a context.
void give_up(ScreenshotState& shot, AppState& state, std::string reason) {
  std::fputs(fmt::format("{}\n", reason).c_str(), stderr);
  shot.failure = std::move(reason);
  shot.pending.reset();
  if (state.ctx) {
    state.ctx->set_temp(kScreenshotFailedKey, true);
    state.ctx->send(host::command::Close{});
  }
}

}  // namespace

std::string screenshot_file_name(uint32_t index, Page page) { return fmt::format("{}-{}.png", index, page_name(page)); }

Result<platform::UserFolder> screenshot_folder(const std::filesystem::path& folder) {
  auto user = platform::invoking_user();
  if (!user) return error(user.error());
  return platform::UserFolder{folder, std::move(user).value(), false};
}

Status save_png(const platform::UserFolder& folder, std::string_view name, const host::CapturedImage& image) {
  // Both sizes are clamped to zero before the product, so a negative dimension cannot wrap the
  // byte count; e.g. 800 × 600 expects 1 920 000 bytes.
  const std::size_t expected = static_cast<std::size_t>(std::max(image.width, 0)) * std::max(image.height, 0) * 4;
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != expected)
    return error(fmt::format("image vide ou incomplète ({} × {})", image.width, image.height));

  // Every pixel opaque, whatever the window's own transparency.
  std::vector<std::uint8_t> opaque(image.rgba);
  // Alpha is every fourth byte from index 3 in RGBA order. Only the copy is changed; the caller's
  // image keeps its own alpha.
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  std::string png;
  png.reserve(kPngReserve);
  // Rows are packed, so the stride is width × 4 bytes; stb returns 0 when encoding fails.
  const int encoded = stbi_write_png_to_func(append_chunk, &png, image.width, image.height, 4, opaque.data(),
                                             image.width * 4);
  if (!encoded) return error("encodage PNG impossible");

  auto written = platform::write_user_file(folder, name, png, kFileMode);
  if (!written) return error(written.error());
  return ok_status();
}

// The folder is resolved again for each image, so a folder error costs that image only and is
// reported on standard error. `done` is set whether or not the save worked, so the driver advances
// either way; only `written` records success.
void capture_worker(const std::filesystem::path& folder, const std::string& name,
                    const std::shared_ptr<std::atomic<bool>>& done,
                    const std::shared_ptr<std::atomic<uint32_t>>& written, const host::UiContextPtr& ctx,
                    const host::CapturedImage& image) {
  auto target = screenshot_folder(folder);
  const Status saved = target ? save_png(*target, name, image) : Status(error(target.error()));
  if (!saved) std::fputs(fmt::format("capture impossible : {}\n", saved.error()).c_str(), stderr);
  else written->fetch_add(1);
  done->store(true);
  if (ctx) ctx->request_repaint();
}

void drive_screenshot_mode(ScreenshotState& shot, AppState& state, const std::filesystem::path& folder,
                           uint64_t first_frame_ms, ScreenshotState::Clock::time_point now,
                           const ScreenshotLimits& limits) {
  if (shot.failure) return;
  // Frames keep coming every 100 ms even without input, so the waits below are checked while
  // nothing else happens.
  if (state.ctx) state.ctx->request_repaint_after(std::chrono::milliseconds(100));
  if (!shot.mode_started) shot.mode_started = now;

  // Six samples are needed (size above five). Until then every call returns, and the mode gives up
  // once limits.samples have passed since its first frame.
  if (state.history.per_second.size() <= 5) {
    if (now - *shot.mode_started > limits.samples) {
      give_up(shot, state,
              fmt::format("Mode capture interrompu : moins de six relevés après {} s.",
                          std::chrono::duration_cast<std::chrono::seconds>(limits.samples).count()));
    }
    return;
  }

  // Only one capture is in flight. When its flag is set, the counters advance and the next page
  // starts on a later call; otherwise the wait is bounded by limits.capture from the request.
  if (shot.pending) {
    if (shot.pending->load()) {
      shot.pending.reset();
      shot.capture_requested.reset();
      ++shot.pages_done;
      shot.page_started.reset();
    } else if (shot.capture_requested && now - *shot.capture_requested > limits.capture) {
      give_up(shot, state,
              fmt::format("Mode capture interrompu : l'image de la page {} n'est pas arrivée après {} s.",
                          page_name(kAllPages[std::min(shot.pages_done, kPageCount - 1)]),
                          std::chrono::duration_cast<std::chrono::seconds>(limits.capture).count()));
    }
    return;
  }

  // Reaching this point means every page had its capture finish, whether or not its image was
  // written.
  if (shot.pages_done >= kPageCount) {
    // Every image failed (a folder that cannot be made or written): a script must not take the
    // run for a capture.
    if (shot.images_written->load() == 0) {
      give_up(shot, state, fmt::format("Mode capture interrompu : aucune image n'a pu être écrite dans {}.", folder.string()));
      return;
    }
    const std::string text = fmt::format("première image : {} ms\n{}", first_frame_ms, shot.log);
    // A failure is ignored.
    if (auto target = screenshot_folder(folder)) (void)platform::write_user_file(*target, "mesures.txt", text, kFileMode);
    if (state.ctx) state.ctx->send(host::command::Close{});
    return;
  }

  // pages_done indexes kAllPages, so this is the next page to capture; setting state.page makes it
  // the page drawn.
  const Page page = kAllPages[shot.pages_done];
  state.page = page;
  if (!shot.page_started) shot.page_started = now;
  // Each page stays shown for kPageShownFor (1.2 s) before its capture is requested.
  if (now - *shot.page_started < kPageShownFor) return;

  const Snapshot& snapshot = *state.snapshot;
  shot.log += fmt::format("{} : collecte {:.1f} ms, {} processus\n", page_name(page), snapshot.sample_ms,
                          snapshot.processes.size());
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (state.ctx) {
    // The callback holds the context only weakly, so a capture still pending does not keep the
    // context alive. The done flag and the counter are shared pointers and outlive this frame.
    state.ctx->send(host::command::CaptureNextFrame{[folder, name = screenshot_file_name(shot.pages_done, page), done,
                                                     written = shot.images_written,
                                                     weak = std::weak_ptr<host::UiContext>(state.ctx)](
                                                        host::CapturedImage image) {
      capture_worker(folder, name, done, written, weak.lock(), image);
    }});
  }
  // Without a context no capture is sent, so this flag stays false and the capture timeout above
  // ends the mode.
  shot.pending = std::move(done);
  shot.capture_requested = now;
}

}  // namespace mardelion
