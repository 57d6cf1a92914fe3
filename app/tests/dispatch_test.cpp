// The page dispatch: the placeholder before the first sample, the frames drawn here, and the
// loader schedule.

#include <gtest/gtest.h>

#include "pages/dispatch.hpp"
#include "support/imgui_harness.hpp"

namespace mardelion {
namespace {

// draw_page sets the page and draws one frame through show_current_page; publish_first_sample
// installs a snapshot with sequence 1.
class DispatchTest : public ::testing::Test {
 protected:
  void draw_page(Page page) {
    state.page = page;
    harness.frame([&] { show_current_page(pages, state, nullptr); });
  }
  void publish_first_sample() {
    auto s = std::make_shared<Snapshot>();
    s->sequence = 1;
    state.snapshot = s;
  }

  testing::ImGuiHarness harness;
  AppState state;
  PageStates pages;
};

// With no snapshot set, every page draws exactly one text: the waiting placeholder.
TEST_F(DispatchTest, EveryPageWaitsForTheFirstSample) {
  for (Page page : kAllPages) {
    draw_page(page);
    ASSERT_EQ(harness.texts().size(), 1u) << page_name(page);
    EXPECT_EQ(harness.texts()[0].text, "Premier relevé en cours…") << page_name(page);
  }
}

// After a snapshot with sequence 1, each page draws its heading text and no placeholder.
TEST_F(DispatchTest, EachPageShowsItsFrameOrItsName) {
  publish_first_sample();
  const std::pair<Page, const char*> headings[] = {
      {Page::Processes, "processus ·"},     {Page::Performance, "Performance"},
      {Page::Diagnostic, "Diagnostic"},     {Page::History, "Historique"},
      {Page::Startup, "Applications de démarrage"}, {Page::Users, "Sessions"},
      {Page::Details, "Détails"},           {Page::Services, "Services"},
      {Page::Settings, "Réglages"},
  };
  for (auto [page, heading] : headings) {
    draw_page(page);
    EXPECT_NE(harness.find_text(heading), nullptr) << page_name(page);
    EXPECT_EQ(harness.find_text("Premier relevé en cours…"), nullptr) << page_name(page);
  }
}

TEST_F(DispatchTest, DiagnosticFrameKeepsItsToolsPanelOnTheRight) {
  publish_first_sample();
  draw_page(Page::Diagnostic);
  EXPECT_NE(harness.find_text("Les fuites demandent au moins 10 minutes d'observation"), nullptr);
  const auto* nothing = harness.find_text("Rien d'anormal détecté pour le moment.");
  ASSERT_NE(nothing, nullptr);
  // The message ends left of x = 1020, and the loop below finds text starting right of x = 1000.
  EXPECT_LT(nothing->max.x, 1360 - 340);
  bool tools_on_the_right = false;
  for (const auto& text : harness.texts())
    if (text.min.x > 1360 - 340 - 20) tools_on_the_right = true;
  EXPECT_TRUE(tools_on_the_right);
}

// In the smallest window every page's own texts wrap or end with "…": none runs off an edge.
TEST(DispatchSmallest, NoPageTextIsCutAtAnEdge) {
  // Each page gets two frames in this small harness, and no drawn text may be flagged as cut.
  testing::ImGuiHarness harness{ImVec2(360 - 92, 380)};
  AppState state;
  PageStates pages;
  auto s = std::make_shared<Snapshot>();
  s->sequence = 1;
  state.snapshot = s;
  for (Page page : kAllPages) {
    state.page = page;
    harness.frames(2, [&] { show_current_page(pages, state, nullptr); });
    for (const auto& text : harness.texts()) EXPECT_FALSE(text.cut) << page_name(page) << ": " << text.text;
  }
}

// No previous load is always due. Otherwise a load is due once the elapsed time reaches the period
// in seconds: 4999 ms with period 5 is not due, 5 s is. A last load in the future is never due.
TEST(LoaderSchedule, DueInWholeSecondsOfThePeriod) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  struct Case {
    std::optional<steady_clock::time_point> last;
    steady_clock::duration later;
    int64_t period;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, 0s, 5, true},
      {t0, 4999ms, 5, false},
      {t0, 5s, 5, true},
      {t0, 2999ms, 3, false},
      {t0, 3s, 3, true},
      {t0 + 10s, 0s, 3, false},  // a clock that went back
  };
  for (const auto& c : cases)
    EXPECT_EQ(loader_due(c.last, t0 + c.later, c.period), c.due)
        << duration_cast<milliseconds>(c.later).count() << " ms, period " << c.period;
}

}  // namespace
}  // namespace mardelion
