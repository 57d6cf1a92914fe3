// The application object: start-up, saving changed settings, taking new samples, and what the
// page area and the notice show. Drawn headless; the collector is stopped at once so the
// samples come only from the test.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>

#include "app/app.hpp"
#include "fixture_tree.hpp"
#include "theme/palette.hpp"
#include "support/imgui_harness.hpp"
#include "support/update_fakes.hpp"

namespace mardelion {
namespace {

using testing::ImGuiHarness;

struct FakeStore {
  Settings loaded;
  std::vector<SettingsRead> reads;
  std::vector<Settings> saved;
  std::optional<std::string> save_error;

  SettingsStore store() {
    return SettingsStore{[this](SettingsRead mode) {
                           reads.push_back(mode);
                           return loaded;
                         },
                         [this](const Settings& s) -> Status {
                           saved.push_back(s);
                           if (save_error) return error(*save_error);
                           return ok_status();
                         }};
  }
};

Snapshot sample(uint64_t sequence, std::vector<std::pair<uint32_t, float>> processes) {
  Snapshot s;
  s.sequence = sequence;
  for (auto [pid, cpu] : processes) {
    ProcessInfo p;
    p.pid = pid;
    p.name = "p" + std::to_string(pid);
    p.cpu = cpu;
    s.processes.push_back(std::move(p));
  }
  return s;
}

class AppTest : public ::testing::Test {
 protected:
  std::unique_ptr<App> make_app(LaunchOptions launch = {}) {
    auto app = std::make_unique<App>(harness.ui_ptr(), std::move(launch), App::Clock::now(), fake.store());
    app->state().shared->request_stop();
    app->state().update_service = testing::offline_update_service();
    return app;
  }

  ImGuiHarness harness;
  FakeStore fake;
};

TEST_F(AppTest, StartUpCopiesSettingsIntoSharedStateAndSavesOnce) {
  fake.loaded.lan_code = "000042";
  fake.loaded.ignored = {"Chrome.exe", "steam"};
  fake.loaded.interval_ms = 2000;
  fake.loaded.always_on_top = true;
  auto app = make_app();

  ASSERT_EQ(fake.saved.size(), 1u);
  EXPECT_EQ(fake.saved[0], fake.loaded);
  EXPECT_EQ(app->saved_settings(), fake.loaded);
  EXPECT_EQ(app->state().settings, fake.loaded);
  EXPECT_EQ(copy_ignored(*app->state().shared), (IgnoredNames{"Chrome.exe", "steam"}));
  EXPECT_EQ(app->state().shared->interval_ms.load(), 2000u);
  EXPECT_TRUE(app->window_visible()->load());
  EXPECT_EQ(app->state().snapshot->sequence, 0u);
  EXPECT_EQ(app->state().page, Page::Processes);

  const auto commands = harness.ui().take_commands();
  ASSERT_EQ(commands.size(), 1u);
  const auto* level = std::get_if<host::command::SetLevel>(&commands[0]);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->level, host::WindowLevel::AlwaysOnTop);
}

TEST_F(AppTest, ScreenshotModeNeverSavesAndTrayStartIsHidden) {
  LaunchOptions launch;
  launch.screenshot_dir = "captures";
  launch.start_in_tray = true;
  auto app = make_app(launch);
  EXPECT_FALSE(app->window_visible()->load());
  EXPECT_TRUE(harness.ui().take_commands().empty());

  app->state().settings.interval_ms = 500;
  app->logic(harness.ui());
  EXPECT_TRUE(fake.saved.empty());
  // Nor does it move aside a file it cannot read.
  EXPECT_EQ(fake.reads, std::vector<SettingsRead>{SettingsRead::LeaveTheFileAlone});
  EXPECT_EQ(app->saved_settings().interval_ms, 500u);
}

TEST_F(AppTest, LogicSavesEachChangeOnceAndReportsAFailedSave) {
  auto app = make_app();
  ASSERT_EQ(fake.saved.size(), 1u);

  app->logic(harness.ui());
  EXPECT_EQ(fake.saved.size(), 1u);  // nothing changed

  app->state().settings.interval_ms = 4000;
  app->logic(harness.ui());
  app->logic(harness.ui());
  ASSERT_EQ(fake.saved.size(), 2u);
  EXPECT_EQ(fake.saved[1].interval_ms, 4000u);
  EXPECT_EQ(app->state().shared->interval_ms.load(), 4000u);

  fake.save_error = "Aucun espace disponible sur le périphérique (os error 28)";
  app->state().settings.ignored.push_back("svchost");
  app->logic(harness.ui());
  app->logic(harness.ui());  // not retried until the next change
  EXPECT_EQ(fake.saved.size(), 3u);
  // A new auto-sized area is laid out in its first frame and drawn from the second on.
  for (int i = 0; i < 2; ++i) harness.bare_frame([&] { app->ui(harness.ui()); });
  EXPECT_NE(harness.find_text("Échec : réglages non enregistrés : Aucun espace disponible"), nullptr);
}

// A settings file that cannot be written (a pipe in its place, a folder without rights) is told
// at start: the user must not believe the settings kept.
TEST_F(AppTest, AFirstSaveThatFailsIsToldAtOnce) {
  fake.save_error = "/home/u/.config/Mardelion/settings.json n'est pas un fichier ordinaire";
  auto app = make_app();
  ASSERT_EQ(fake.saved.size(), 1u);
  for (int i = 0; i < 2; ++i) harness.bare_frame([&] { app->ui(harness.ui()); });
  EXPECT_NE(harness.find_text("Échec : réglages non enregistrés : /home/u/.config"), nullptr);
}

// Settings that exist but could not be read are never saved over, neither at start nor after a
// change; the window says once that changes are not kept: why, when they were left unread on
// purpose (another user could have replaced them).
TEST_F(AppTest, SettingsThatCouldNotBeReadAreNeverSavedOver) {
  const struct {
    const char* what;
    bool reader_dies;
    mode_t holder_mode;  // of the folder that holds "Mardelion"
    const char* said;    // {} stands for that folder
  } cases[] = {
      {"the reading child died", true, 0700, "Échec : réglages illisibles : vos changements"},
      {"another user may write in the folder that holds them", false, 0777,
       "Échec : réglages non lus : un autre utilisateur peut écrire dans le dossier {0} et aurait pu les remplacer. "
       "Vos changements ne seront pas enregistrés pour cette session. Retirez-lui ce droit (chmod go-w {0}), puis "
       "relancez Mardelion"},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    const std::string kept = R"({"lan_port": 9000, "lan_code": "000042"})";
    tree.write("Mardelion/settings.json", kept);
    ASSERT_EQ(::chmod(tree.root().c_str(), c.holder_mode), 0);
    int runs = 0;
    const platform::UserWorkRunner reader = [&](const auto& user, const auto& work) -> Result<platform::UserWorkOutcome> {
      if (c.reader_dies && runs++ == 0) return error("l'opération en tant que quelqu'un a été interrompue");
      return platform::run_as_user(user, work);
    };
    const auto folder = tree.path("Mardelion");
    SettingsStore store{[&](SettingsRead mode) {
                          return load_settings_from(folder, [] { return std::string("111111"); }, mode, std::nullopt,
                                                    reader);
                        },
                        [&](const Settings& s) { return save_settings_to(folder, s); }};
    auto app = std::make_unique<App>(harness.ui_ptr(), LaunchOptions{}, App::Clock::now(), store);
    app->state().shared->request_stop();
    app->state().update_service = testing::offline_update_service();
    app->state().settings.interval_ms = 4000;
    app->logic(harness.ui());
    app->state().settings.lan_port = 9100;
    app->logic(harness.ui());
    EXPECT_EQ(app->state().settings.lan_port, 9100) << c.what;  // in effect for this run
    EXPECT_EQ(tree.read("Mardelion/settings.json"), kept) << c.what;

    // The notice, read whole without the pointer on it: what to do is in view.
    harness.move_mouse(ImVec2(10, 10));
    for (int i = 0; i < 2; ++i) harness.bare_frame([&] { app->ui(harness.ui()); });
    ASSERT_TRUE(harness.solid_bounds(theme::kError.u32())) << c.what;
    const std::string said = fmt::format(fmt::runtime(c.said), tree.root().string());
    std::string lines;  // as read: each line laid out, then the next
    for (const auto& t : harness.texts()) lines += t.text + " ";
    EXPECT_NE(lines.find(said), std::string::npos) << c.what << ": " << said << "\nseen: " << lines;
  }
}

TEST_F(AppTest, PageAreaWaitsForTheFirstSampleThenShowsAPage) {
  auto app = make_app();
  harness.bare_frame([&] { app->ui(harness.ui()); });
  EXPECT_NE(harness.find_text("Premier relevé en cours…"), nullptr);
  EXPECT_EQ(app->frame_count(), 1u);
  EXPECT_TRUE(app->first_frame_ms().has_value());

  publish_tick(*app->state().shared, sample(1, {{10, 5.0f}}), 1.0, {});
  harness.bare_frame([&] { app->ui(harness.ui()); });
  EXPECT_EQ(app->state().snapshot->sequence, 1u);
  EXPECT_EQ(harness.find_text("Premier relevé en cours…"), nullptr);
  EXPECT_NE(harness.find_text("Processus"), nullptr);
}

TEST_F(AppTest, HeldProcessListKeepsItsSnapshotWhileHistoryMovesOn) {
  auto app = make_app();
  SharedState& shared = *app->state().shared;
  publish_tick(shared, sample(1, {{10, 5.0f}}), 1.0, {});
  app->refresh_data(false);
  ASSERT_EQ(app->state().snapshot->sequence, 1u);

  app->pages().processes.frozen = true;
  publish_tick(shared, sample(2, {{10, 7.0f}}), 1.0, {});
  app->refresh_data(false);
  EXPECT_EQ(app->state().snapshot->sequence, 1u);
  EXPECT_EQ(app->state().history.per_second.size(), 2u);
  EXPECT_EQ(app->pages().cpu_history.rings.at(10).size(), 1u);

  app->pages().processes.frozen = false;
  app->refresh_data(true);  // Ctrl held with the focus holds it too
  EXPECT_EQ(app->state().snapshot->sequence, 1u);

  app->refresh_data(false);
  EXPECT_EQ(app->state().snapshot->sequence, 2u);
  const auto& ring = app->pages().cpu_history.rings.at(10);
  EXPECT_EQ(std::vector<float>(ring.begin(), ring.end()), (std::vector<float>{5.0f, 7.0f}));
}

TEST_F(AppTest, ResultsPostedFromAPageBecomeTheNotice) {
  auto app = make_app();
  post_result(app->state().results_tx, "chrome terminé", ok_status());
  for (int i = 0; i < 2; ++i) harness.bare_frame([&] { app->ui(harness.ui()); });
  EXPECT_NE(harness.find_text("chrome terminé"), nullptr);
  EXPECT_TRUE(harness.ui().peek_repaint_deadline().has_value());
}

TEST(ProcessCpuHistoryTest, KeepsTheSixtyNewestValuesOfLiveProcesses) {
  ProcessCpuHistory history;
  for (int tick = 0; tick < 65; ++tick) {
    update_process_cpu_history(history, sample(tick + 1, {{1, static_cast<float>(tick)}, {2, 1.0f}}));
  }
  ASSERT_EQ(history.rings.at(1).size(), ProcessCpuHistory::kCapacity);
  EXPECT_EQ(history.rings.at(1).front(), 5.0f);
  EXPECT_EQ(history.rings.at(1).back(), 64.0f);

  update_process_cpu_history(history, sample(66, {{1, 3.0f}, {3, 9.0f}}));
  EXPECT_FALSE(history.rings.contains(2));
  ASSERT_EQ(history.rings.at(3).size(), 1u);
  EXPECT_EQ(history.rings.at(3).back(), 9.0f);
  EXPECT_EQ(history.rings.at(1).back(), 3.0f);
}

}  // namespace
}  // namespace mardelion

namespace mardelion {
namespace {

// The first frame's logic starts the automatic check; an offered release shows its badge in the
// tab column, which leads to the Réglages page.
TEST_F(AppTest, DailyCheckAtTheFirstFrameAndTheUpdateBadge) {
  auto app = make_app();
  auto service = std::make_shared<UpdateService>(*testing::offline_update_service());
  auto checks = std::make_shared<std::atomic<int>>(0);
  service->check_for_update = [checks](std::string_view) -> Result<std::optional<OfferedRelease>> {
    ++*checks;
    Release r;
    r.version = "1.4.0";
    return std::optional<OfferedRelease>(OfferedRelease{r, "m"});
  };
  app->state().update_service = service;
  app->logic(harness.ui());
  for (int i = 0; i < 500 && !offered_update_version(app->state().update); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  app->logic(harness.ui());  // a day has not passed: no second check
  EXPECT_EQ(checks->load(), 1);
  ASSERT_EQ(offered_update_version(app->state().update), "1.4.0");

  publish_tick(*app->state().shared, sample(1, {{10, 5.0f}}), 1.0, {});
  harness.bare_frame([&] { app->ui(harness.ui()); });
  const auto* badge = harness.find_text("1.4.0");
  ASSERT_NE(badge, nullptr);
  harness.move_mouse(ImVec2((badge->min.x + badge->max.x) / 2, (badge->min.y + badge->max.y) / 2));
  harness.bare_frame([&] { app->ui(harness.ui()); });
  harness.press_mouse();
  harness.bare_frame([&] { app->ui(harness.ui()); });
  harness.release_mouse();
  harness.bare_frame([&] { app->ui(harness.ui()); });
  EXPECT_EQ(app->state().page, Page::Settings);
}

}  // namespace
}  // namespace mardelion
