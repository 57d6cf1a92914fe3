// The tab column drawn headless inside its 92-wide panel: tab texts and colours, switching
// pages, "Mini", the update badge and the LAN badge.

#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "support/imgui_harness.hpp"
#include "tab_column.hpp"
#include "theme/palette.hpp"
#include "widgets/panels.hpp"

namespace mardelion {
namespace {

// A LAN server whose viewer count is whatever the test writes into viewers, so raising it between
// frames changes the badge from "LAN · 0" to "LAN · 2".
class OneViewerLan final : public RunningLanServer {
 public:
  std::vector<std::string> tokens() const override { return {}; }
  size_t viewer_count() const override { return viewers; }
  uint16_t port() const override { return 7878; }
  size_t viewers = 0;
};

class TabColumnTest : public ::testing::Test {
 protected:
  // Points the app state at the harness's UI, so that the window commands tab_bar issues land
  // where take_commands reads them.
  TabColumnTest() { state.ctx = harness.ui_ptr(); }

  // Returns a lambda that captures this rather than copies, so each frame draws the state and
  // extras as they are at that moment; tests change both between frames. The panel's (6, 10)
  // padding is the origin that tab_centre assumes.
  std::function<void()> draw() {
    return [this] {
      ui::Rect area = ui::window_area();
      if (ui::BeginSidePanel("##onglets", area, kTabColumnWidth, {theme::kNavigationBackground.u32(), ImVec2(6, 10)}))
        tab_bar(state, extras);
      ui::EndPanel();
    };
  }

  // The centre of the tab of a page: 80 × 40 tabs, 4 apart, from (6, 10).
  static ImVec2 tab_centre(Page page) { return ImVec2(46, 10 + 44 * static_cast<float>(page) + 20); }

  testing::ImGuiHarness harness;
  // Read and written by tab_bar: page, alerts and mini are all checked after frames.
  AppState state;
  TabColumnExtras extras;
};

// tab_centre uses the page's numeric value, so a page whose value is 7 is clicked at (46, 10 + 308
// + 20) = (46, 338); the clicks only land if pages are laid out in enum order.
TEST_F(TabColumnTest, NineTabsInPageOrderAndAClickSwitchesPage) {
  // Processus is drawn in the accent colour on the first frame, so a fresh AppState starts on that
  // page.
  harness.bare_frame(draw());
  const char* titles[] = {"Processus", "Perf.", "Diagnostic", "Historique", "Démarrage",
                          "Sessions",  "Détails", "Services", "Réglages"};
  float last_y = 0;
  for (const char* title : titles) {
    const auto* text = harness.find_text(title);
    ASSERT_NE(text, nullptr) << title;
    // Each title must sit strictly below the one before it, which proves the order as well as the
    // presence.
    EXPECT_GT(text->min.y, last_y) << title;
    EXPECT_NEAR(text->size, 12.0f, 0.01f) << title;
    last_y = text->min.y;
  }
  EXPECT_EQ(harness.find_text("Processus")->color, theme::kAccent.u32());
  EXPECT_EQ(harness.find_text("Perf.")->color, theme::kMutedText.u32());

  for (Page page : {Page::Services, Page::Performance, Page::Settings, Page::Processes}) {
    harness.click(tab_centre(page), draw());
    EXPECT_EQ(state.page, page) << page_name(page);
  }
  // Clicking back to Processes must leave Réglages muted again, so only the current tab carries
  // the accent.
  harness.bare_frame(draw());
  EXPECT_EQ(harness.find_text("Réglages")->color, theme::kMutedText.u32());
}

TEST_F(TabColumnTest, DiagnosticTabCountsAlertsInAmberUnlessCurrent) {
  // The " · n" suffix is added only to Diagnostic, and only when the count is above zero.
  EXPECT_EQ(tab_text(Page::Diagnostic, 0), "Diagnostic");
  EXPECT_EQ(tab_text(Page::Diagnostic, 3), "Diagnostic · 3");
  EXPECT_EQ(tab_text(Page::History, 3), "Historique");

  state.alerts.resize(3);
  harness.bare_frame(draw());
  const auto* tab = harness.find_text("Diagnostic · 3");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->color, theme::kWarning.u32());
  // When Diagnostic is the current page, the accent colour wins over the amber warning colour.
  state.page = Page::Diagnostic;
  harness.bare_frame(draw());
  EXPECT_EQ(harness.find_text("Diagnostic · 3")->color, theme::kAccent.u32());
}

TEST_F(TabColumnTest, MiniSwitchesToTheCompactViewAndPutsTheWindowOnTop) {
  harness.bare_frame(draw());
  const auto* mini = harness.find_text("Mini");
  ASSERT_NE(mini, nullptr);
  // 819 = 860 default window height − 10 bottom padding − 30 − 1.
  EXPECT_GT(mini->min.y, 860 - 10 - 30 - 1);  // at the column's foot
  // Drains any earlier commands so that only the click's commands are counted.
  harness.ui().take_commands();
  harness.click(ImVec2((mini->min.x + mini->max.x) / 2, (mini->min.y + mini->max.y) / 2), draw());
  EXPECT_TRUE(state.mini);
  const auto commands = harness.ui().take_commands();
  // Exactly two commands, in this order: shrink the window to 360 × 430, then set it always on
  // top.
  ASSERT_EQ(commands.size(), 2u);
  const auto* size = std::get_if<host::command::SetInnerSize>(&commands[0]);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 360);
  EXPECT_EQ(size->height, 430);
  const auto* level = std::get_if<host::command::SetLevel>(&commands[1]);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->level, host::WindowLevel::AlwaysOnTop);
}

TEST_F(TabColumnTest, UpdateBadgeOnlyWhenOfferedAndLanBadgeWhileSharing) {
  harness.bare_frame(draw());
  EXPECT_EQ(harness.find_text("Mise à jour"), nullptr);
  EXPECT_EQ(harness.find_text("LAN ·"), nullptr);

  OneViewerLan server;
  // The server lives on the stack and must outlive every frame that draws with extras.lan.
  extras.lan = &server;
  extras.offered_update = "0.2.0";
  harness.bare_frame(draw());
  const auto* lan = harness.find_text("LAN · 0");
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(lan->color, theme::kSuccess.u32());
  const auto* version = harness.find_text("0.2.0");
  ASSERT_NE(version, nullptr);
  const auto* mini = harness.find_text("Mini");
  EXPECT_LT(lan->max.y, version->min.y);  // LAN badge, update badge, then "Mini" at the foot
  EXPECT_LT(version->max.y, mini->min.y);

  server.viewers = 2;
  // x 46 is the column's centre. Clicking the update badge opens Settings, and that same frame
  // already shows the new viewer count.
  harness.click(ImVec2(46, version->min.y), draw());
  EXPECT_EQ(state.page, Page::Settings);
  EXPECT_NE(harness.find_text("LAN · 2"), nullptr);
}

// The smallest window is 380 high: the nine tabs, both badges and "Mini" all stay inside it.
TEST(TabColumnShort, StaysWholeInTheSmallestWindow) {
  // At 360 × 380 the tabs must shrink to fit, with both badges present.
  testing::ImGuiHarness harness(ImVec2(360, 380));
  AppState state;
  state.ctx = harness.ui_ptr();
  OneViewerLan server;
  TabColumnExtras extras{&server, std::string("0.2.0")};
  const auto draw = [&] {
    ui::Rect area = ui::window_area();
    if (ui::BeginSidePanel("##onglets", area, kTabColumnWidth, {theme::kNavigationBackground.u32(), ImVec2(6, 10)}))
      tab_bar(state, extras);
    ui::EndPanel();
  };
  harness.bare_frame(draw);
  harness.bare_frame(draw);
  // previous_bottom is carried from the tabs on to the foot items, so every item must start below
  // the bottom of the one before it, and the last must end by y 380.
  float previous_bottom = 0;
  for (Page page : kAllPages) {
    const auto* tab = harness.find_text(page_title(page));
    ASSERT_NE(tab, nullptr) << page_title(page);
    EXPECT_GT(tab->min.y, previous_bottom) << page_title(page);
    previous_bottom = tab->max.y;
  }
  for (const char* foot : {"LAN · 0", "0.2.0", "Mini"}) {
    const auto* text = harness.find_text(foot);
    ASSERT_NE(text, nullptr) << foot;
    EXPECT_GT(text->min.y, previous_bottom) << foot;
    previous_bottom = text->max.y;
  }
  EXPECT_LE(previous_bottom, 380);
}

// The count is the tab's point: with 100 findings or more it was what the 80-point tab cut
// ("Diagnostic · …"). A tab 40 high takes it on a second line; in the smallest window with
// both badges at the column's foot the tabs have room for one line, and the word gives way.
TEST(TabColumnShort, DiagnosticCountWholeAtAnyNumber) {
  // badges says whether the LAN and update badges are shown; second_line says whether the count is
  // expected on its own line under the word.
  struct Case {
    float window_height;
    bool badges;
    bool second_line;
  };
  OneViewerLan server;
  // At 860 high without badges the tab has room for a second line. At 380 high with both badges it
  // has one line, and the word is shortened to "… · n".
  for (const Case c : {Case{860, false, true}, Case{380, true, false}}) {
    for (const std::size_t count : {std::size_t{100}, std::size_t{12345}}) {
      SCOPED_TRACE(::testing::Message() << c.window_height << " high, " << count);
      testing::ImGuiHarness harness(ImVec2(360, c.window_height));
      AppState state;
      state.ctx = harness.ui_ptr();
      state.alerts.resize(count);
      TabColumnExtras extras;
      if (c.badges) extras = TabColumnExtras{&server, std::string("0.2.0")};
      const auto draw = [&] {
        ui::Rect area = ui::window_area();
        if (ui::BeginSidePanel("##onglets", area, kTabColumnWidth, {theme::kNavigationBackground.u32(), ImVec2(6, 10)}))
          tab_bar(state, extras);
        ui::EndPanel();
      };
      harness.bare_frame(draw);
      harness.bare_frame(draw);
      const std::string number = std::to_string(count);
      // In the one-line case both lookups return the same drawn text, because one string holds
      // both the word and the count.
      const testing::DrawnText* shown = harness.find_text(number);
      const testing::DrawnText* word = harness.find_text("Diag");
      ASSERT_TRUE(shown && word);
      EXPECT_TRUE(shown->text.ends_with(" " + number)) << shown->text;
      // The count must be whole and lie within the 80-wide tab, between x 6 and 86.
      EXPECT_FALSE(shown->cut) << shown->text;
      EXPECT_GE(shown->min.x, 6) << shown->text;
      EXPECT_LE(shown->max.x, 6 + 80) << shown->text;
      EXPECT_EQ(shown->color, theme::kWarning.u32());
      if (c.second_line) {
        EXPECT_EQ(word->text, "Diagnostic");
        EXPECT_GT(shown->min.y, word->max.y) << shown->text;
      } else {
        EXPECT_EQ(shown, word) << shown->text;
        EXPECT_NE(shown->text.find("… · " + number), std::string::npos) << shown->text;
      }
    }
  }
}

TEST(TabColumnShort, TabHeightShrinksWithinItsBounds) {
  // The height is capped at 40. 306 = 9·30 + 9·4 gives 30, so nine tabs plus nine 4-point gaps
  // fill the space. A small, negative or NaN space falls to the floor of 24.
  EXPECT_EQ(tab_height_for(1000), 40);
  EXPECT_NEAR(tab_height_for(9 * 30 + 9 * 4), 30, 1e-4);
  EXPECT_EQ(tab_height_for(100), 24);
  EXPECT_EQ(tab_height_for(-5), 24);
  EXPECT_EQ(tab_height_for(std::numeric_limits<float>::quiet_NaN()), 24);
}

}  // namespace
}  // namespace mardelion
