// The screenshot mode's driver against a fake clock and a window context whose captures the
// test delivers itself; and the PNG writer read back with the image loader.

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <fstream>
#include <sstream>
#include <variant>

#include "fixture_tree.hpp"
#include "pages/screenshot.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

host::CapturedImage image(int width, int height, uint8_t alpha) {
  host::CapturedImage img{width, height, {}};
  for (int i = 0; i < width * height; ++i) {
    img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(i), 20, 30, alpha});
  }
  return img;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScreenshotTest : public ::testing::Test {
 protected:
  ScreenshotTest() {
    state.ctx = ctx;
    auto s = std::make_shared<Snapshot>();
    s->sequence = 9;
    s->sample_ms = 12.34f;
    s->processes.resize(3);
    state.snapshot = s;
  }

  void samples(size_t n) { state.history.per_second.resize(n); }

  // One frame of the mode; delivers a requested capture when asked to.
  std::vector<host::WindowCommand> frame(bool deliver = true) {
    drive_screenshot_mode(shot, state, folder, 321, now, limits);
    auto commands = ctx->take_commands();
    for (auto& c : commands)
      if (auto* capture = std::get_if<host::command::CaptureNextFrame>(&c); capture && deliver)
        capture->on_image(image(4, 3, 0));
    return commands;
  }

  static bool closes(const std::vector<host::WindowCommand>& commands) {
    for (const auto& c : commands)
      if (std::holds_alternative<host::command::Close>(c)) return true;
    return false;
  }

  testing::FixtureTree tree;
  std::filesystem::path folder = std::filesystem::path(tree.root()) / "captures" / "neuves";
  host::UiContextPtr ctx = std::make_shared<host::UiContext>();
  AppState state;
  ScreenshotState shot;
  ScreenshotLimits limits;
  ScreenshotState::Clock::time_point now = ScreenshotState::Clock::now();
};

TEST_F(ScreenshotTest, WalksEveryPageThenWritesTheTimingsAndCloses) {
  state.page = Page::Services;
  samples(5);
  frame();
  now += 10s;
  frame();
  EXPECT_EQ(state.page, Page::Services);  // fewer than six samples: nothing moves
  samples(6);

  for (uint32_t index = 0; index < 9; ++index) {
    frame();
    EXPECT_EQ(state.page, kAllPages[index]);
    now += 1199ms;
    frame();
    EXPECT_FALSE(shot.pending) << "shown for less than 1.2 s";
    now += 1ms;
    frame();  // requests and (here, at once) receives the capture
    ASSERT_TRUE(shot.pending);
    frame();  // counted
    EXPECT_EQ(shot.pages_done, index + 1);
  }
  EXPECT_TRUE(closes(frame()));
  EXPECT_FALSE(shot.failure.has_value());

  const char* names[] = {"0-Processes.png", "1-Performance.png", "2-Diagnostic.png",
                         "3-History.png",   "4-Startup.png",     "5-Users.png",
                         "6-Details.png",   "7-Services.png",    "8-Settings.png"};
  for (const char* name : names) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  std::string expected = "première image : 321 ms\n";
  for (Page page : kAllPages) expected += std::string(page_name(page)) + " : collecte 12.3 ms, 3 processus\n";
  EXPECT_EQ(read_all(folder / "mesures.txt"), expected);
}

// One image that cannot be written is told on standard error and the run goes on to end well;
// a run that could write no image at all (its folder cannot be made or written) ends with an
// error, so that a script can tell that nothing was captured.
TEST_F(ScreenshotTest, EndsWithAnErrorOnlyWhenNoImageAtAllCouldBeWritten) {
  const auto walk_every_page = [&] {
    samples(6);
    for (uint32_t index = 0; index < 9; ++index) {
      frame();
      now += 1200ms;
      frame();
      frame();
    }
    return closes(frame());
  };
  std::filesystem::create_directories(folder / "0-Processes.png" / "dedans");
  ASSERT_TRUE(walk_every_page());
  EXPECT_FALSE(shot.failure.has_value()) << *shot.failure;
  EXPECT_TRUE(std::filesystem::exists(folder / "8-Settings.png"));

  shot = ScreenshotState{};
  std::ofstream(tree.root() / "bloque") << "un fichier où il faudrait un dossier";
  folder = tree.root() / "bloque" / "captures";
  ASSERT_TRUE(walk_every_page());
  ASSERT_TRUE(shot.failure.has_value());
  EXPECT_NE(shot.failure->find("aucune image"), std::string::npos) << *shot.failure;
  EXPECT_EQ(ctx->temp_bool(kScreenshotFailedKey), std::optional<bool>(true));
}

TEST_F(ScreenshotTest, GivesUpWithoutSamplesOrWithoutTheImage) {
  limits = ScreenshotLimits{5000ms, 2000ms};
  samples(3);
  frame();
  now += 5000ms;
  EXPECT_FALSE(closes(frame()));
  now += 1ms;
  EXPECT_TRUE(closes(frame()));
  ASSERT_TRUE(shot.failure.has_value());
  EXPECT_NE(shot.failure->find("moins de six relevés"), std::string::npos);
  EXPECT_EQ(ctx->temp_bool(kScreenshotFailedKey), std::optional<bool>(true));
  EXPECT_TRUE(frame().empty());  // it stays given up

  ScreenshotState second;
  shot = second;
  samples(6);
  frame(false);
  now += 1200ms;
  frame(false);  // requested, never delivered
  ASSERT_TRUE(shot.pending);
  now += 2000ms;
  EXPECT_FALSE(closes(frame(false)));
  now += 1ms;
  EXPECT_TRUE(closes(frame(false)));
  ASSERT_TRUE(shot.failure.has_value());
  EXPECT_NE(shot.failure->find("Processes"), std::string::npos);
}

TEST(ScreenshotPng, OpaqueImageInANewFolderAndClearErrors) {
  testing::FixtureTree tree;
  const platform::UserFolder folder{std::filesystem::path(tree.root()) / "a" / "b"};
  const auto path = folder.path / "image.png";
  const host::CapturedImage source = image(5, 2, 7);
  ASSERT_TRUE(save_png(folder, "image.png", source).ok());

  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 2);
  for (int i = 0; i < width * height; ++i) {
    EXPECT_EQ(pixels[i * 4 + 0], source.rgba[i * 4 + 0]);
    EXPECT_EQ(pixels[i * 4 + 1], 20);
    EXPECT_EQ(pixels[i * 4 + 3], 255);
  }
  stbi_image_free(pixels);

  // A file where the folder should be.
  const Status failed = save_png(platform::UserFolder{path}, "x.png", source);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("(os error "), std::string::npos);
  EXPECT_FALSE(save_png(folder, "vide.png", host::CapturedImage{}).ok());
}

}  // namespace
}  // namespace mardelion
