// The update status and its jobs, with a stand-in for the core's protocol and for pkexec: what
// each outcome becomes, the hand-over that asks the window to close, and the start guards.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "app/app_state.hpp"
#include "app/update_status.hpp"
#include "app/update_ui.hpp"
#include "support/imgui_harness.hpp"
#include "update/manifest.hpp"

namespace mardelion {
namespace {

using testing::ImGuiHarness;

Release release(const char* version) {
  Release r;
  r.product = "Mardelion";
  r.version = version;
  r.size = 3;
  r.released = "hier";
  r.notes = "Corrections.";
  return r;
}

// Each field holds the canned result returned by the matching UpdateService hook, while elevations
// records every argv and downloads counts calls. The hooks capture this, so a FakeService must
// outlive any service built from it.
struct FakeService {
  Result<std::optional<OfferedRelease>> check = std::optional<OfferedRelease>();
  bool installed = true;
  // These two paths come back as the fourth and fifth arguments of the elevated command.
  Result<DownloadedRelease> download = DownloadedRelease{"/tmp/u/version.json", "/tmp/u/p.deb"};
  // An exit status of 0 with empty output stands for a successful elevated stage.
  Result<std::pair<int, std::string>> elevated = std::make_pair(0, std::string());
  std::vector<std::vector<std::string>> elevations;
  int downloads = 0;

  UpdateService service() {
    UpdateService s;
    s.check_for_update = [this](std::string_view v) {
      // Every check must be asked about the running version.
      EXPECT_EQ(v, kRunningVersion);
      return check;
    };
    s.download_update = [this](const Release&, const std::string&) {
      ++downloads;
      return download;
    };
    s.executable = []() -> Result<std::filesystem::path> { return std::filesystem::path("/usr/bin/mardelion"); };
    s.is_installed = [this](const std::filesystem::path&) { return installed; };
    s.run_elevated = [this](const std::vector<std::string>& argv) {
      elevations.push_back(argv);
      return elevated;
    };
    // The pid is passed as the last argument of the elevated command.
    s.own_pid = [] { return 4242u; };
    return s;
  }
};

// The same cell is used for three checks, so each outcome replaces the one before it. The status
// is read straight after each call returns, which means the job runs on the calling thread here.
TEST(UpdateStatus, CheckOutcomes) {
  auto cell = std::make_shared<UpdateCell>();
  FakeService fake;
  // An empty optional means no offer, and the status becomes UpToDate.
  check_update_job(cell, nullptr, fake.service());
  EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(current_update_status(cell)));

  fake.check = std::optional<OfferedRelease>(OfferedRelease{release("1.0.0"), "manifeste"});
  check_update_job(cell, nullptr, fake.service());
  const auto status = current_update_status(cell);
  ASSERT_TRUE(std::holds_alternative<update_state::Available>(status));
  EXPECT_EQ(std::get<update_state::Available>(status).manifest, "manifeste");
  // An Available status is what makes the offered version readable.
  EXPECT_EQ(offered_update_version(cell), "1.0.0");

  // The error text goes into Failed unchanged.
  fake.check = error("serveur de mise à jour injoignable : délai dépassé");
  check_update_job(cell, nullptr, fake.service());
  EXPECT_EQ(std::get<update_state::Failed>(current_update_status(cell)).text,
            "serveur de mise à jour injoignable : délai dépassé");
  // The failure replaced the earlier Available, so no version is offered any more.
  EXPECT_FALSE(offered_update_version(cell));
}

// On success the status is Installing and the context's "quitter" flag is true, which asks the
// window to close. Exactly one elevation is made, with the argv pkexec, the executable,
// --apply-update, both downloaded paths and the pid.
TEST(UpdateStatus, InstallHandsOverToTheElevatedStage) {
  auto cell = std::make_shared<UpdateCell>();
  auto ctx = std::make_shared<host::UiContext>();
  FakeService fake;
  install_update_job(release("1.0.0"), "m", cell, ctx, fake.service());
  EXPECT_TRUE(std::holds_alternative<update_state::Installing>(current_update_status(cell)));
  EXPECT_EQ(ctx->temp_bool("quitter"), true);
  ASSERT_EQ(fake.elevations.size(), 1u);
  EXPECT_EQ(fake.elevations[0], (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/mardelion", "--apply-update",
                                                          "/tmp/u/version.json", "/tmp/u/p.deb", "4242"}));
}

// Each case changes one hook of a fresh fake and expects a Failed status with the given text.
TEST(UpdateStatus, InstallFailures) {
  const struct {
    const char* label;
    std::function<void(FakeService&)> arrange;
    std::string text;
  } cases[] = {
      {"not installed", [](FakeService& f) { f.installed = false; },
       "version non installée : téléchargez le paquet sur https://maj.mardelion.org/"},
      {"download", [](FakeService& f) { f.download = error("réponse trop volumineuse"); }, "réponse trop volumineuse"},
      {"dismissed", [](FakeService& f) { f.elevated = std::make_pair(126, std::string()); },
       "élévation refusée : authentification annulée"},
      {"not authorised", [](FakeService& f) { f.elevated = std::make_pair(127, std::string()); },
       "élévation refusée : autorisation refusée"},
      {"no pkexec", [](FakeService& f) { f.elevated = error("introuvable (2)"); },
       "élévation refusée : pkexec : introuvable (2)"},
      {"first stage", [](FakeService& f) {
         // An exit status of 1 with two lines of output; the expected text is the second line on
         // its own.
         f.elevated = std::make_pair(1, std::string("Mise à jour impossible : x\ncette version n'est pas plus récente\n"));
       }, "cette version n'est pas plus récente"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh cell, context and fake for each case, so no state carries over from one case to the
    // next.
    auto cell = std::make_shared<UpdateCell>();
    auto ctx = std::make_shared<host::UiContext>();
    FakeService fake;
    c.arrange(fake);
    install_update_job(release("1.0.0"), "m", cell, ctx, fake.service());
    const auto status = current_update_status(cell);
    ASSERT_TRUE(std::holds_alternative<update_state::Failed>(status));
    EXPECT_EQ(std::get<update_state::Failed>(status).text, c.text);
    EXPECT_FALSE(ctx->temp_bool("quitter").has_value());  // the program keeps running
  }
}

TEST(UpdateStatus, StartsAreGuardedAndTheBlockFollowsTheStatus) {
  ImGuiHarness harness;
  AppState state;
  state.ctx = harness.ui_ptr();
  // The fake is held in a shared_ptr because the service's hooks capture its address, and it has
  // to stay alive while the install thread runs.
  auto fake = std::make_shared<FakeService>();
  auto service = std::make_shared<UpdateService>(fake->service());
  state.update_service = service;

  // Install needs an offer; a check is not started twice.
  start_update_install(state);
  // Without an Available offer, starting an install leaves the status at Idle.
  EXPECT_TRUE(std::holds_alternative<update_state::Idle>(current_update_status(state.update)));
  set_update_status(*state.update, update_state::Checking{});
  // The status is already Checking, so this start must not launch a second check; the section then
  // shows the in-progress text with no check button.
  start_update_check(state);
  harness.frame([&] { update_section(state); });
  EXPECT_NE(harness.find_text("Recherche en cours…"), nullptr);
  EXPECT_EQ(harness.find_text("Rechercher maintenant"), nullptr);

  // With an offer the section shows the version, its date and its notes, together with both
  // buttons.
  set_update_status(*state.update, update_state::Available{release("1.0.0"), "m"});
  harness.frame([&] { update_section(state); });
  EXPECT_NE(harness.find_text(fmt::format("Mises à jour · version {}", kRunningVersion)), nullptr);
  EXPECT_NE(harness.find_text("Version 1.0.0 disponible (hier)"), nullptr);
  EXPECT_NE(harness.find_text("Corrections."), nullptr);
  EXPECT_NE(harness.find_text("Rechercher maintenant"), nullptr);
  const auto* install = harness.find_text("Installer la mise à jour");
  ASSERT_NE(install, nullptr);
  // Clicks the centre of the install label's rectangle and redraws the section for that frame.
  harness.click(ImVec2((install->min.x + install->max.x) / 2, (install->min.y + install->max.y) / 2),
                [&] { update_section(state); });
  // The install job ran on its own thread and handed over.
  for (int i = 0; i < 200 && !harness.ui().temp_bool("quitter"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits at most 200 × 10 ms, that is 2 s, for the thread to set the flag.
  EXPECT_EQ(harness.ui().temp_bool("quitter"), true);
  EXPECT_TRUE(std::holds_alternative<update_state::Installing>(current_update_status(state.update)));
  harness.frame([&] { update_section(state); });
  EXPECT_NE(harness.find_text("Téléchargement et vérification…"), nullptr);
  EXPECT_EQ(harness.find_text("Rechercher maintenant"), nullptr);
  // Once the status is Installing, a new check leaves it unchanged.
  start_update_check(state);  // no way back from Installing
  EXPECT_TRUE(std::holds_alternative<update_state::Installing>(current_update_status(state.update)));
}

}  // namespace
}  // namespace mardelion
