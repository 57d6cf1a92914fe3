// Strong text, headless: wherever the window says a text is strong, it is drawn once, in the
// theme's bold face at its own size.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <string>

#include "compact_view.hpp"
#include "pages/details/details_page.hpp"
#include "pages/diagnostic/diagnostic_page.hpp"
#include "pages/dispatch.hpp"
#include "pages/preferences/settings_page.hpp"
#include "pages/processes/processes_page.hpp"
#include "processes_page_fixture.hpp"
#include "theme/theme.hpp"
#include "update/manifest.hpp"

namespace mardelion::testing {
namespace {

// A run counts as bold when its baked face's config name starts with "bold ". A run with no font
// or no config data is never bold, so text drawn in a face without that name fails the check.
bool bold(const DrawnText& t) { return t.font && t.font->ConfigData && std::strncmp(t.font->ConfigData->Name, "bold ", 5) == 0; }

// One text a scene must draw strong, with the size in pixels it must have. This is compared with
// DrawnText::size, which is the face size times the drawn scale.
struct Expected {
  const char* text;
  float size;
};

// Only runs exactly equal to the text are counted, unlike find_text, which falls back to
// containment. Each match must be bold and within 0.01 of the size, and there must be exactly one
// match, so a text drawn twice, or not at all, fails with the scene's name.
void expect_strong(const ImGuiHarness& h, std::initializer_list<Expected> expected, const char* scene) {
  for (const auto& e : expected) {
    int runs = 0;
    for (const auto& t : h.texts()) {
      if (t.text != e.text) continue;
      ++runs;
      EXPECT_TRUE(bold(t)) << scene << ": " << e.text << " is not in the bold face";
      EXPECT_NEAR(t.size, e.size, 0.01) << scene << ": " << e.text;
    }
    EXPECT_EQ(runs, 1) << scene << ": " << e.text << " drawn " << runs << " times";
  }
}

// One fixture drives five scenes in turn: process "outil" (PID 7, session 2) with a CpuHog alert,
// the processes list with it selected, diagnostic, settings, sessions and the compact view.
TEST(StrongText, TitlesNamesAndButtonsInTheBoldFace) {
  PageFixture f(ImVec2(1360, 1200));
  f.state.shared = std::make_shared<SharedState>();
  ProcessInfo tool = made_up(7, "outil", 5);
  tool.session_id = 2;
  f.state.snapshot = snapshot_of({tool});
  Alert alert;
  alert.name = "outil";
  alert.pid = 7;
  alert.kind = AlertKind::CpuHog;
  f.state.alerts = {alert};
  PageStates pages;
  pages.processes.selected = 7u;
  f.harness.move_mouse(ImVec2(1350, 5));

  // Two frames per scene, and only the last one's draw data is read, since every frame replaces
  // texts(). Runs left over from the previous scene are therefore never counted.
  f.harness.frames(2, [&] { processes_page(pages.processes, f.state, pages.cpu_history); });
  expect_strong(f.harness, {{"outil", 17}, {"1 comportement inhabituel", theme::kBodyTextSize}, {"Nouvelle tâche", 13.5f}},
                "Processus");

  f.harness.frames(2, [&] { diagnostic_page(pages.diagnostic, f.state); });
  expect_strong(f.harness, {{"Diagnostic", theme::kHeadingSize}, {"outil  ·  PID 7", theme::kBodyTextSize},
                            {"Boîte à outils", theme::kBodyTextSize}},
                "Diagnostic");

  f.harness.frames(2, [&] { settings_page(pages.settings, f.state, nullptr); });
  const std::string updates = fmt::format("Mises à jour · version {}", kRunningVersion);
  expect_strong(f.harness, {{"Partage LAN · lecture seule", 16}, {"Application", 16},
                            {updates.c_str(), theme::kBodyTextSize}},
                "Réglages");

  // The sessions scene is reached through show_current_page with the page set to Users, its loader
  // handed one session directly instead of loading it.
  f.state.page = Page::Users;
  put_list(pages.sessions_loader, std::vector<SessionInfo>{{"alice", "seat0", "Active", 2, 1000, true}});
  f.harness.frames(2, [&] { show_current_page(pages, f.state, nullptr); });
  expect_strong(f.harness, {{"alice", 16}}, "Sessions");

  f.harness.frames(2, [&] { mini_view(f.state, pages); });
  expect_strong(f.harness, {{"Mardelion", theme::kBodyTextSize}}, "compact view");
}

}  // namespace
}  // namespace mardelion::testing
