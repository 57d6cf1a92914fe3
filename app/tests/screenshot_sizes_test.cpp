// Pictures of every page at several window sizes, for a person to look at: the program's own
// screenshot mode run in a window of each size (this machine's live figures), then every page
// and view filled with the worst case (support/worst_case.hpp), the compact view and both
// dialogs. Runs only when MARDELION_SCREENSHOT_SIZES names the folder to write into and a
// display exists; MARDELION_SCREENSHOT_SIZE_LIST may give the sizes ("360x380,1600x1000"). Each
// size gets a folder "{w}x{h}" with "programme/" and "pire-cas/". From the source folder, once
// the tests are built (build/test as root; the folder scripts/test.sh names otherwise), as one
// command line:
//   MARDELION_SCREENSHOT_SIZES=/tmp/tailles LP_NUM_THREADS=0
//     scripts/with_xvfb.sh "-screen 0 1600x1200x24" build/test/app/app_tests --gtest_filter=ScreenshotSizes.*
// Not under xvfb-run: its server resets each time its last client leaves and drops a connection
// made meanwhile, so a window opened right after another closed may fail to open the display.
// LP_NUM_THREADS=0 as for the other window tests (app/CMakeLists.txt says why).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/launch.hpp"
#include "fixture_tree.hpp"
#include "pages/screenshot.hpp"
#include "support/graphics_driver.hpp"
#include "support/worst_case.hpp"
#include "theme/theme.hpp"
#include "widgets/response.hpp"

namespace mardelion {
namespace {

struct Size {
  int width, height;
};

std::vector<Size> sizes_asked() {
  const char* list = std::getenv("MARDELION_SCREENSHOT_SIZE_LIST");
  std::vector<Size> sizes;
  if (list)
    for (const char* at = list; *at;) {
      Size s{};
      int used = 0;
      if (std::sscanf(at, "%dx%d%n", &s.width, &s.height, &used) != 2) break;
      sizes.push_back(s);
      at += used;
      if (*at == ',') ++at;
    }
  if (sizes.empty()) sizes = {{360, 380}, {640, 480}, {800, 600}, {1024, 700}, {1600, 1000}};
  return sizes;
}

host::WindowOptions sized(Size size) {
  host::WindowOptions options = main_window_options();
  options.width = static_cast<float>(size.width);
  options.height = static_cast<float>(size.height);
  return options;
}

// One view of the worst case: how to set it up, and the file name of its picture.
struct View {
  std::string name;
  std::function<void(testing::WorstCase&)> set;
};

std::vector<View> worst_case_views() {
  std::vector<View> views;
  for (const Page page : kAllPages) {
    views.push_back({std::string(page_name(page)), [page](testing::WorstCase& w) { w.state.page = page; }});
    if (page == Page::Performance)
      for (int c = 1; c <= 5; ++c)
        views.push_back({"Performance-" + std::to_string(c), [c](testing::WorstCase& w) {
                           w.state.page = Page::Performance;
                           w.pages.perf.category = static_cast<PerfCategory>(c);
                         }});
  }
  views.push_back({"Compact", [](testing::WorstCase& w) {
                     w.pages.perf.category = PerfCategory::Overview;
                     w.state.page = Page::Processes;
                     w.state.mini = true;
                   }});
  views.push_back({"Confirmation", [](testing::WorstCase& w) {
                     w.state.mini = false;
                     w.state.pending = PendingConfirm{ConfirmKind::EndTree, 1001, testing::long_text("processus", 1),
                                                      std::nullopt};
                   }});
  views.push_back({"NouvelleTache", [](testing::WorstCase& w) {
                     w.state.pending.reset();
                     w.state.new_task = NewTaskDialog{testing::long_text("commande", 1), false};
                   }});
  return views;
}

void worst_case_pictures(Size size, const std::filesystem::path& folder) {
  const std::vector<View> views = worst_case_views();
  std::unique_ptr<testing::WorstCase> worst;
  std::size_t view = 0;
  int frames_shown = 0;
  bool waiting = false;
  const Status ran = host::run_window(sized(size), [&](const host::UiContextPtr& ctx) {
    theme::install_fonts(*ImGui::GetCurrentContext());
    worst = std::make_unique<testing::WorstCase>(ctx);
    host::AppCallbacks callbacks;
    callbacks.ui = [&](host::UiContext& c) {
      testing::keep_graphics_driver_loaded();
      if (view < views.size() && frames_shown == 0) views[view].set(*worst);
      ui::pointer_away();  // as the program's own screenshot mode draws
      worst->draw(c);
      c.request_repaint_after(std::chrono::milliseconds(20));
      if (waiting) return;
      if (view >= views.size()) {
        c.send(host::command::Close{});
        return;
      }
      // A few frames first: new windows are laid out in their first frame.
      if (++frames_shown < 4) return;
      waiting = true;
      const auto name = std::to_string(view) + "-" + views[view].name + ".png";
      c.send(host::command::CaptureNextFrame{[&, name](host::CapturedImage image) {
        auto target = screenshot_folder(folder);
        ASSERT_TRUE(target.ok()) << target.error();
        EXPECT_TRUE(save_png(*target, name, image).ok()) << folder / name;
        waiting = false;
        frames_shown = 0;
        ++view;
      }});
    };
    return callbacks;
  });
  EXPECT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(view, views.size());
}

TEST(ScreenshotSizes, EveryPageAtEachSize) {
  const char* out = std::getenv("MARDELION_SCREENSHOT_SIZES");
  if (!out || !*out || !std::getenv("DISPLAY"))
    GTEST_SKIP() << "asked for only; from the source folder: MARDELION_SCREENSHOT_SIZES=<folder> LP_NUM_THREADS=0 scripts/with_xvfb.sh "
                    "\"-screen 0 1600x1200x24\" "
                 << std::filesystem::read_symlink("/proc/self/exe").string() << " --gtest_filter=ScreenshotSizes.*";
  testing::FixtureTree config;
  ::setenv("XDG_CONFIG_HOME", config.root().c_str(), 1);
  for (const Size size : sizes_asked()) {
    const std::filesystem::path folder = std::filesystem::path(out) / (std::to_string(size.width) + "x" + std::to_string(size.height));
    LaunchOptions launch;
    launch.screenshot_dir = folder / "programme";
    auto create = make_app_creator(launch, std::chrono::steady_clock::now());
    const Status ran = host::run_window(sized(size), [&](const host::UiContextPtr& ctx) {
      host::AppCallbacks callbacks = create(ctx);
      // Else the driver is unloaded when this window closes, and what it keeps from its first
      // draw to the end looks leaked.
      callbacks.ui = [ui = callbacks.ui](host::UiContext& c) {
        ui(c);
        testing::keep_graphics_driver_loaded();
      };
      return callbacks;
    });
    EXPECT_TRUE(ran.ok()) << ran.error();
    EXPECT_TRUE(std::filesystem::exists(folder / "programme" / "8-Settings.png")) << folder;
    worst_case_pictures(size, folder / "pire-cas");
  }
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace mardelion
