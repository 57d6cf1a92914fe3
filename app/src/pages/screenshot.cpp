#include "pages/screenshot.hpp"

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "win/error_text.hpp"

namespace mardelion {

namespace {

constexpr uint32_t kPageCount = static_cast<uint32_t>(kAllPages.size());
constexpr auto kPageShownFor = std::chrono::milliseconds(1200);
constexpr std::size_t kWriteBuffer = 8 * 1024;

struct PngSink {
  std::FILE* file;
  bool failed = false;
};

void write_chunk(void* context, void* data, int size) {
  auto* sink = static_cast<PngSink*>(context);
  if (sink->failed || size <= 0) return;
  if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) != static_cast<std::size_t>(size))
    sink->failed = true;
}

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

Status save_png(const std::filesystem::path& path, const host::CapturedImage& image) {
  const std::size_t expected = static_cast<std::size_t>(std::max(image.width, 0)) * std::max(image.height, 0) * 4;
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != expected)
    return error(fmt::format("image vide ou incomplète ({} × {})", image.width, image.height));

  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return error(os_error_text(ec.value()));

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return error(os_error_text(errno));
  std::vector<char> buffer(kWriteBuffer);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());

  // Every pixel opaque, whatever the window's own transparency.
  std::vector<std::uint8_t> opaque(image.rgba);
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;

  PngSink sink{file};
  const int encoded = stbi_write_png_to_func(write_chunk, &sink, image.width, image.height, 4, opaque.data(),
                                             image.width * 4);
  const int flushed = std::fflush(file);
  const int flush_errno = errno;
  const int closed = std::fclose(file);
  if (!encoded) return error("encodage PNG impossible");
  if (sink.failed || flushed != 0 || closed != 0) return error(os_error_text(flush_errno ? flush_errno : EIO));
  return ok_status();
}

void capture_worker(const std::filesystem::path& path, const std::shared_ptr<std::atomic<bool>>& done,
                    const host::UiContextPtr& ctx, const host::CapturedImage& image) {
  if (Status saved = save_png(path, image); !saved) {
    std::fputs(fmt::format("capture impossible : {}\n", saved.error()).c_str(), stderr);
  }
  done->store(true);
  if (ctx) ctx->request_repaint();
}

void drive_screenshot_mode(ScreenshotState& shot, AppState& state, const std::filesystem::path& folder,
                           uint64_t first_frame_ms, ScreenshotState::Clock::time_point now,
                           const ScreenshotLimits& limits) {
  if (shot.failure) return;
  if (state.ctx) state.ctx->request_repaint_after(std::chrono::milliseconds(100));
  if (!shot.mode_started) shot.mode_started = now;

  if (state.history.per_second.size() <= 5) {
    if (now - *shot.mode_started > limits.samples) {
      give_up(shot, state,
              fmt::format("Mode capture interrompu : moins de six relevés après {} s.",
                          std::chrono::duration_cast<std::chrono::seconds>(limits.samples).count()));
    }
    return;
  }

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

  if (shot.pages_done >= kPageCount) {
    const std::string text = fmt::format("première image : {} ms\n{}", first_frame_ms, shot.log);
    std::ofstream(folder / "mesures.txt", std::ios::binary | std::ios::trunc) << text;  // a failure is ignored
    if (state.ctx) state.ctx->send(host::command::Close{});
    return;
  }

  const Page page = kAllPages[shot.pages_done];
  state.page = page;
  if (!shot.page_started) shot.page_started = now;
  if (now - *shot.page_started < kPageShownFor) return;

  const Snapshot& snapshot = *state.snapshot;
  shot.log += fmt::format("{} : collecte {:.1f} ms, {} processus\n", page_name(page), snapshot.sample_ms,
                          snapshot.processes.size());
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::filesystem::path path = folder / screenshot_file_name(shot.pages_done, page);
  if (state.ctx) {
    state.ctx->send(host::command::CaptureNextFrame{
        [path = std::move(path), done, weak = std::weak_ptr<host::UiContext>(state.ctx)](host::CapturedImage image) {
          capture_worker(path, done, weak.lock(), image);
        }});
  }
  shot.pending = std::move(done);
  shot.capture_requested = now;
}

}  // namespace mardelion
