// The Réglages page, headless: its columns, its switches, the port applied once at the end of a
// drag, a new access code that unpairs every device, the never-flagged list and the chips.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/lan_control.hpp"
#include "pages/preferences/settings_logic.hpp"
#include "pages/preferences/settings_page.hpp"
#include "processes_page_fixture.hpp"
#include "theme/palette.hpp"

namespace mardelion::testing {
namespace {

// Answers with fixed values: the tokens it was built with, two viewers and port 7878. The page
// reads these for the viewer and device counts and for the address line.
class StandInServer final : public RunningLanServer {
 public:
  explicit StandInServer(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}
  std::vector<std::string> tokens() const override { return tokens_; }
  size_t viewer_count() const override { return 2; }
  uint16_t port() const override { return 7878; }

 private:
  std::vector<std::string> tokens_;
};

// Starts from an empty snapshot, a fresh SharedState and the Settings page. `lan` stays null
// unless a test sets it; draw and click hand it to settings_page as the running server.
struct SettingsPage : PageFixture {
  PageStates pages;
  std::unique_ptr<RunningLanServer> lan;

  // switch_of relies on the default 800-wide display giving a single column.
  explicit SettingsPage(ImVec2 display = ImVec2(800, 1500)) : PageFixture(display) {
    state.snapshot = snapshot_of({});
    state.shared = std::make_shared<SharedState>();
    state.page = Page::Settings;
  }
  void draw() {
    harness.frame([&] { settings_page(pages.settings, state, lan.get()); });
  }
  // The switch at the right end of the row titled `title` (one column: the rows span the page).
  ImVec2 switch_of(std::string_view title) const {
    // The x comes from the right edge of everything drawn in the separator colour, and the y from
    // the title's top. For example, separators ending at x 780 and a title at y 300 give the point
    // (756, 308).
    const DrawnText* t = harness.find_text(title);
    EXPECT_NE(t, nullptr) << title;
    const auto separators = harness.solid_bounds(theme::kSeparator.u32());
    EXPECT_TRUE(separators.has_value());
    // A missing title or separator gives an off-screen point, so the click hits nothing and the
    // failed EXPECT above explains why.
    if (!t || !separators) return ImVec2(-100, -100);
    return ImVec2(separators->max.x - 24, t->min.y + 8);
  }
  // Runs one frame with the mouse pressed at `at`, drawing the page the same way draw does.
  void click(ImVec2 at) {
    harness.click(at, [&] { settings_page(pages.settings, state, lan.get()); });
  }
};

TEST(SettingsLogic, ColumnsCodesAddressesAndPorts) {
  // The bound is strict: 880 stays one column and 880.5 gives two. A zero or NaN width falls back
  // to one.
  EXPECT_EQ(settings_column_count(880), 1u);
  EXPECT_EQ(settings_column_count(880.5f), 2u);
  EXPECT_EQ(settings_column_count(0), 1u);
  EXPECT_EQ(settings_column_count(std::numeric_limits<float>::quiet_NaN()), 1u);

  // Only a six-character code is split three and three. "é12345" has six characters but seven
  // bytes, so it is shown unsplit, like the two-digit code.
  EXPECT_EQ(lan_code_text("012345"), "012 345");
  EXPECT_EQ(lan_code_text("12"), "12");  // a hand-edited file: shown as it stands
  EXPECT_EQ(lan_code_text("é12345"), "é12345");
  EXPECT_EQ(lan_url_text("192.168.1.20", 7878), "http://192.168.1.20:7878");
  EXPECT_EQ(lan_url_text(std::nullopt, 7878), "Port 7878 (aucune adresse réseau trouvée)");

  // The port is kept within 1024 to 65535. NaN goes to the low end, and a fraction is cut (8080.7
  // gives 8080).
  EXPECT_EQ(clamp_lan_port(80), 1024);
  EXPECT_EQ(clamp_lan_port(70000), 65535);
  EXPECT_EQ(clamp_lan_port(std::nan("")), 1024);
  EXPECT_EQ(clamp_lan_port(8080.7), 8080);

  // Every equal entry goes, not only the first, and the rest keep their order.
  std::vector<std::string> ignored{"a", "b", "a", "c"};
  remove_ignored_name(ignored, "a");
  EXPECT_EQ(ignored, (std::vector<std::string>{"b", "c"}));
}

// What the two window rows say depends on this machine: who holds the system monitor's
// override, and whether a notification area exists at all.
TEST(SettingsPageFrame, IntegrationRowsSayWhatHappensHere) {
  SettingsPage f;
  IntegrationState& cache = f.pages.settings.integration;
  cache.last_read = std::chrono::steady_clock::now() + std::chrono::hours(1);  // no reading of this machine
  cache.other_monitor = "\"/opt/Mardelion/mardelion\"";  // another copy of this program
  f.state.tray_available = false;
  f.draw();
  EXPECT_NE(f.harness.find_text("Actuellement remplacé par : \"/opt/Mardelion/mardelion\""), nullptr);
  EXPECT_NE(f.harness.find_text("Zone de notification indisponible sur ce bureau : la fermeture quitte Mardelion."),
            nullptr);
  EXPECT_EQ(f.harness.find_text("masque la fenêtre"), nullptr);
  // Without a notification area a start with the session opens the window.
  EXPECT_NE(f.harness.find_text("Ouvre la fenêtre à l'ouverture de la session"), nullptr);
  EXPECT_EQ(f.harness.find_text("Démarre dans la zone de notification."), nullptr);

  cache.replaced_by_us = true;  // the override is this copy's own
  f.state.tray_available = true;
  f.draw();
  EXPECT_EQ(f.harness.find_text("Actuellement remplacé par"), nullptr);
  EXPECT_NE(f.harness.find_text("Remplacer le moniteur système"), nullptr);
  EXPECT_NE(f.harness.find_text("Le lanceur du moniteur système"), nullptr);
  EXPECT_EQ(f.harness.find_text("Ctrl+Maj+Échap"), nullptr);
  EXPECT_NE(f.harness.find_text("La fermeture masque la fenêtre : la réouverture est immédiate."), nullptr);
  EXPECT_NE(f.harness.find_text("Démarre dans la zone de notification."), nullptr);
}

TEST(SettingsPageFrame, TwoColumnsOnlyWhenWide) {
  // At 1360 by 860 the two cards sit side by side: their titles share a top, and Application
  // starts past the end of the LAN title.
  SettingsPage wide(ImVec2(1360, 860));
  wide.draw();
  const DrawnText* lan = wide.harness.find_text("Partage LAN · lecture seule");
  const DrawnText* app = wide.harness.find_text("Application");
  ASSERT_TRUE(lan && app);
  EXPECT_FLOAT_EQ(lan->min.y, app->min.y);
  EXPECT_GT(app->min.x, lan->max.x);

  SettingsPage narrow(ImVec2(700, 1500));
  narrow.draw();
  lan = narrow.harness.find_text("Partage LAN · lecture seule");
  app = narrow.harness.find_text("Application");
  ASSERT_TRUE(lan && app);
  EXPECT_GT(app->min.y, lan->max.y);  // the LAN card first, the Application card below
  EXPECT_NEAR(lan->min.x, app->min.x, 2.0f);  // glyphs differ by their side bearing
}

TEST(SettingsPageFrame, EachSwitchFlipsItsOwnSetting) {
  SettingsPage f;
  f.draw();
  // Pairs a row's title with the bool member its switch must toggle.
  struct Row {
    const char* title;
    bool Settings::*flag;
  };
  const Row rows[] = {{"Activer le partage", &Settings::lan_enabled},
                      {"Exiger un code d'accès", &Settings::lan_require_code},
                      {"Montrer la liste des processus", &Settings::lan_show_processes},
                      {"Rester en zone de notification", &Settings::close_to_tray},
                      {"Toujours au premier plan", &Settings::always_on_top}};
  for (const Row& row : rows) {
    // Each click must change that one member and nothing else. The whole record is compared
    // against the earlier one with only that flag negated.
    const Settings before = f.state.settings;
    f.click(f.switch_of(row.title));
    Settings expected = before;
    expected.*row.flag = !(before.*row.flag);
    EXPECT_EQ(f.state.settings, expected) << row.title;
    // Redrawn so that the next switch_of reads positions from a fresh frame.
    f.draw();
  }
  // "Toujours au premier plan" acts on the window at once.
  bool level_sent = false;
  // Drains every command the five clicks queued; one SetLevel asking for AlwaysOnTop is enough.
  for (const auto& command : f.harness.ui().take_commands()) {
    if (const auto* level = std::get_if<host::command::SetLevel>(&command))
      level_sent = level_sent || level->level == host::WindowLevel::AlwaysOnTop;
  }
  EXPECT_TRUE(level_sent);
}

TEST(SettingsPageFrame, ThePortIsAppliedOnceWhenTheDragEnds) {
  SettingsPage f;
  f.state.settings.lan_port = 8000;
  f.draw();
  const DrawnText* label = f.harness.find_text("8000");
  ASSERT_NE(label, nullptr);
  // The drag starts at the centre of the "8000" label. It is pressed there, then moved 30 px to
  // the right in each of ten frames (300 px in all) while held.
  const ImVec2 start((label->min.x + label->max.x) / 2, (label->min.y + label->max.y) / 2);
  auto draw = [&] { settings_page(f.pages.settings, f.state, f.lan.get()); };
  f.harness.move_mouse(start);
  f.harness.frame(draw);
  f.harness.press_mouse();
  f.harness.frame(draw);
  for (int step = 1; step <= 10; ++step) {
    f.harness.move_mouse(ImVec2(start.x + 30.0f * static_cast<float>(step), start.y));
    f.harness.frame(draw);
    EXPECT_EQ(f.state.settings.lan_port, 8000) << "applied while dragging, step " << step;
  }
  // Once released, the new value is stored, stays within the port range and is shown on the page.
  f.harness.release_mouse();
  f.harness.frame(draw);
  EXPECT_GT(f.state.settings.lan_port, 8000);
  EXPECT_LE(f.state.settings.lan_port, 65535);
  EXPECT_NE(f.harness.find_text(std::to_string(f.state.settings.lan_port)), nullptr);
}

TEST(SettingsPageFrame, ANewCodeUnpairsEveryDevice) {
  SettingsPage f;
  f.state.settings.lan_enabled = true;
  f.state.settings.lan_code = "123456";
  f.state.settings.lan_tokens = {"jeton-a", "jeton-b"};
  // The server the frame logic started with these settings.
  LanControl control;
  // Stands in for the real start: the server built holds exactly the tokens from the config it was
  // given.
  control.start = [](LanConfig config, std::shared_ptr<SharedState>) -> Result<std::unique_ptr<RunningLanServer>> {
    return std::unique_ptr<RunningLanServer>(std::make_unique<StandInServer>(config.tokens));
  };
  apply_lan_settings(control, f.state.settings, f.state.shared, false);
  ASSERT_NE(control.server, nullptr);
  f.lan = std::make_unique<StandInServer>(f.state.settings.lan_tokens);
  f.draw();
  EXPECT_NE(f.harness.find_text("123 456"), nullptr);
  EXPECT_NE(f.harness.find_text("2 spectateur(s) en ce moment · 2 appareil(s) autorisé(s)"), nullptr);

  f.click(f.where("Nouveau code"));
  const std::string code = f.state.settings.lan_code;
  EXPECT_NE(code, "123456");
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }));
  // The token list is checked after this apply, once the new code has gone through
  // apply_lan_settings.
  apply_lan_settings(control, f.state.settings, f.state.shared, false);
  EXPECT_TRUE(f.state.settings.lan_tokens.empty());
}

TEST(SettingsPageFrame, CopierPutsTheAddressLineOnTheClipboard) {
  SettingsPage f;
  f.state.settings.lan_enabled = true;
  f.lan = std::make_unique<StandInServer>(std::vector<std::string>{});
  f.draw();
  // Drains what the first frame queued, so only the click's commands are searched.
  f.harness.ui().take_commands();
  f.click(f.where("Copier"));
  std::optional<std::string> copied;
  for (const auto& command : f.harness.ui().take_commands()) {
    if (const auto* clip = std::get_if<host::command::SetClipboard>(&command)) copied = clip->text;
  }
  ASSERT_TRUE(copied.has_value());
  EXPECT_TRUE(copied->ends_with(":7878") || *copied == "Port 7878 (aucune adresse réseau trouvée)") << *copied;
  EXPECT_NE(f.harness.find_text(*copied), nullptr);
}

TEST(SettingsPageFrame, RetirerRemovesEveryEqualName) {
  SettingsPage f;
  // "steam" is stored twice in the settings; the shared list is a set and holds it once.
  f.state.settings.ignored = {"steam", "chrome", "steam"};
  {
    // The shared list is written and read here only while its mutex is held.
    std::lock_guard lock(f.state.shared->ignored.mutex);
    f.state.shared->ignored.names = {"steam", "chrome"};
  }
  f.draw();
  f.click(f.where("Retirer"));  // the first line: "steam"
  EXPECT_EQ(f.state.settings.ignored, std::vector<std::string>{"chrome"});
  std::lock_guard lock(f.state.shared->ignored.mutex);
  EXPECT_EQ(f.state.shared->ignored.names, (std::set<std::string>{"chrome"}));
}

TEST(SettingsPageFrame, OnlyTheChipOfTheStoredPeriodIsActive) {
  const ImU32 active = theme::kSelectionFill.u32();
  SettingsPage odd;
  // 1500 ms matches no chip, so nothing at all is drawn in the selection fill.
  odd.state.settings.interval_ms = 1500;  // a hand-edited file
  odd.draw();
  EXPECT_FALSE(odd.harness.solid_bounds(active).has_value());

  SettingsPage chosen;
  chosen.state.settings.interval_ms = 1500;
  chosen.draw();
  chosen.click(chosen.where("2 s"));
  EXPECT_EQ(chosen.state.settings.interval_ms, 2000u);
  chosen.draw();
  // After "2 s" is chosen, the box drawn in the selection fill must contain the centre of the "2
  // s" label.
  const auto bounds = chosen.harness.solid_bounds(active);
  ASSERT_TRUE(bounds.has_value());
  const ImVec2 two = chosen.where("2 s");
  EXPECT_TRUE(two.x > bounds->min.x && two.x < bounds->max.x && two.y > bounds->min.y && two.y < bounds->max.y);
}

}  // namespace
}  // namespace mardelion::testing
