// The Diagnostic page drawn headless: cards for made-up findings, the action row on real
// children, and the file-lock tool fed by a file dropped on the window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "pages/diagnostic/alert_cards.hpp"
#include "pages/diagnostic/diagnostic_page.hpp"
#include "pages/diagnostic/file_lock_job.hpp"
#include "processes_page_fixture.hpp"
#include "theme/format.hpp"
#include "theme/palette.hpp"

namespace mardelion::testing {
namespace {

struct DiagnosticFixture : PageFixture {
  DiagnosticPageState page;
  explicit DiagnosticFixture(ImVec2 display = ImVec2(1360, 860)) : PageFixture(display) {
    state.shared = std::make_shared<SharedState>();
  }
  void draw() {
    diagnostic_page(page, state);
    host_dialogs(state);
  }
  void frames(int n) { harness.frames(n, [&] { draw(); }); }
  void click(std::string_view text) { harness.click(where(text), [&] { draw(); }); }
  // The last drawn run equal to `text` (a dialog's button is drawn after the page's).
  ImVec2 last(std::string_view text) const {
    const DrawnText* found = nullptr;
    for (const auto& t : harness.texts())
      if (t.text == text) found = &t;
    EXPECT_NE(found, nullptr) << text;
    return found ? ImVec2((found->min.x + found->max.x) / 2, (found->min.y + found->max.y) / 2) : ImVec2(-100, -100);
  }
};

TEST(DiagnosticPage, OneCardPerKindTheFirstExpandedAndAClickMovesIt) {
  DiagnosticFixture f;
  f.state.snapshot = snapshot_of({made_up(40, "alpha")});
  for (const AlertKind kind : kAllAlertKinds) f.state.alerts.push_back(made_up_finding(kind, 40 + static_cast<uint32_t>(kind) % 2, "p" + std::to_string(static_cast<int>(kind))));
  f.frames(2);
  for (const AlertKind kind : kAllAlertKinds) {
    const DrawnText* text = f.harness.find_text(label(kind));
    ASSERT_NE(text, nullptr) << label(kind);
    EXPECT_EQ(text->color, alert_colour(kind).u32()) << label(kind);
  }
  EXPECT_NE(f.harness.find_text("depuis 2 min 05"), nullptr);
  EXPECT_NE(f.harness.find_text("p0  ·  PID 40"), nullptr);
  EXPECT_NE(f.harness.find_text("Détail de p0"), nullptr);  // only the expanded card shows its detail
  EXPECT_EQ(f.harness.find_text("Détail de p5"), nullptr);
  EXPECT_NE(f.harness.find_text("Processeur (% du total) · sommet de l'échelle : 46"), nullptr);
  EXPECT_NE(f.harness.find_text("Boîte à outils"), nullptr);

  f.click("Titre de p5");
  f.frames(1);
  EXPECT_EQ(f.page.selected_alert.kind, static_cast<uint8_t>(AlertKind::CpuHog));
  EXPECT_EQ(f.page.selected_alert.pid, 41u);
  EXPECT_NE(f.harness.find_text("Détail de p5"), nullptr);
  EXPECT_EQ(f.harness.find_text("Détail de p0"), nullptr);
  // The process is not in the snapshot: the row holds only "C'est normal, ne plus signaler".
  EXPECT_EQ(f.harness.find_text("Autres actions"), nullptr);

  f.harness.move_mouse(ImVec2(5, 5));  // the cards wait while the pointer rests on them
  f.state.alerts.clear();
  f.frames(1);
  const DrawnText* calm = f.harness.find_text("Rien d'anormal détecté pour le moment.");
  ASSERT_NE(calm, nullptr);
  EXPECT_EQ(calm->color, theme::kSuccess.u32());
}

TEST(DiagnosticPage, CestNormalSilencesTheNameEverywhere) {
  DiagnosticFixture f;
  f.state.snapshot = snapshot_of({made_up(50, "Bruyant")});
  f.state.alerts = {made_up_finding(AlertKind::CpuHog, 50, "Bruyant", 2)};
  f.frames(2);
  EXPECT_EQ(f.harness.find_text("sommet de l'échelle"), nullptr);  // two values: no graph
  f.click("C'est normal, ne plus signaler");
  EXPECT_TRUE(f.state.alerts.empty());
  EXPECT_EQ(f.state.settings.ignored, (std::vector<std::string>{"bruyant"}));
  EXPECT_EQ(copy_ignored(*f.state.shared), (IgnoredNames{"bruyant"}));
}

// Any local user names their processes: a name with line breaks may not lay out made-up lines
// on the page, in a card or in a tool's answer.
TEST(DiagnosticPage, HostileNamesStayOnOneLine) {
  DiagnosticFixture f;
  f.state.snapshot = snapshot_of({made_up(7, "outil")});
  f.state.alerts = {made_up_finding(AlertKind::CpuHog, 7, "line1\nline2\nline3")};
  f.frames(2);
  EXPECT_NE(f.harness.find_text("line1 line2 line3  ·  PID 7"), nullptr);

  f.click("Qui bloque ce fichier ?");
  const auto ticket = f.page.file_lockers->begin();
  f.page.file_lockers->fill(ticket, FileLockOutcome(FileLockAnswer{{{9, "faux\nTout va bien", std::nullopt}}, 1}));
  f.frames(1);
  EXPECT_NE(f.harness.find_text("faux Tout va bien · PID 9"), nullptr);
  // One process left unread takes the singular, several the plural.
  EXPECT_NE(f.harness.find_text("1 processus n'a pas pu être examiné (droits"), nullptr);  // the panel wraps it
  f.page.file_lockers->fill(f.page.file_lockers->begin(), FileLockOutcome(FileLockAnswer{{}, 3}));
  f.frames(1);
  EXPECT_NE(f.harness.find_text("3 processus n'ont pas pu être examinés"), nullptr);
}

// The page area of a 640-point window (tab column 92, margins 16 on each side): the tool box
// goes below the findings, which keep the page's width and their whole action row.
TEST(DiagnosticPage, NarrowPageHasTheToolBoxBelowTheFindings) {
  EXPECT_TRUE(diagnostic_tools_beside(780));
  EXPECT_FALSE(diagnostic_tools_beside(779));

  DiagnosticFixture f(ImVec2(640 - 92 - 32, 860));
  f.state.snapshot = snapshot_of({made_up(40, "alpha")});
  f.state.alerts = {made_up_finding(AlertKind::CpuHog, 40, "alpha"), made_up_finding(AlertKind::CpuHog, 41, "beta")};
  f.frames(2);
  const auto card = f.harness.solid_bounds(alert_colour(AlertKind::CpuHog).u32());  // the expanded card's border
  ASSERT_TRUE(card);
  EXPECT_GT(card->width(), 440);
  for (const char* button : {"Terminer", "Autres actions", "C'est normal, ne plus signaler"}) {
    const DrawnText* drawn = f.harness.find_text(button);
    ASSERT_NE(drawn, nullptr) << button;
    EXPECT_LE(drawn->max.x, card->max.x) << button;
  }
  const DrawnText* tools = f.harness.find_text("Boîte à outils");
  const DrawnText* last_card = f.harness.find_text("beta  ·  PID 41");
  ASSERT_NE(tools, nullptr);
  ASSERT_NE(last_card, nullptr);
  EXPECT_GT(tools->min.y, last_card->max.y);

  // A tool opened on the narrow page is still open once the window is wide again, beside them.
  f.click("Qui utilise ce port ?");
  f.frames(1);
  ASSERT_NE(f.harness.find_text("Numéro de port"), nullptr);
  ImGui::GetIO().DisplaySize = ImVec2(1360, 860);
  f.frames(2);
  ASSERT_NE(f.harness.find_text("Numéro de port"), nullptr);
  const DrawnText* wide_tools = f.harness.find_text("Boîte à outils");
  const auto wide_card = f.harness.solid_bounds(alert_colour(AlertKind::CpuHog).u32());
  ASSERT_TRUE(wide_tools && wide_card);
  EXPECT_GT(wide_tools->min.x, wide_card->max.x);
}

// A card's header is one row at every width: across the minute mark "depuis 59 s" became
// "depuis 1 min 00" on a second line, and every card and the tool box below moved under a
// resting pointer. The kind's label gives way with "…"; the age is always whole.
TEST(DiagnosticPage, CardHeaderStaysOneRowAsTheAgeGrows) {
  struct Case {
    float page_width;
    bool label_cut;  // too narrow for the whole label at any age
  };
  // The page area of a 360-point window, and one narrower still.
  for (const Case c : {Case{360 - 92 - 32, false}, Case{170, true}}) {
    SCOPED_TRACE(c.page_width);
    DiagnosticFixture f(ImVec2(c.page_width, 1400));
    f.state.snapshot = snapshot_of({made_up(40, "alpha")});
    std::optional<float> tools_y;
    for (const uint64_t secs : {59, 60, 3599, 3600, 86400 + 3661}) {
      Alert finding = made_up_finding(AlertKind::HandleLeak, 40, "alpha");
      finding.duration_secs = secs;
      f.state.alerts = {finding};
      f.frames(2);
      const std::string age = "depuis " + format_duration(secs);
      const DrawnText* when = f.harness.find_text(age);
      const DrawnText* kind = f.harness.find_text("Fuite");
      ASSERT_TRUE(when && kind) << age;
      EXPECT_EQ(when->text, age);
      EXPECT_FALSE(when->cut) << age;
      EXPECT_LE(when->max.x, c.page_width) << age;
      EXPECT_NEAR((kind->min.y + kind->max.y) / 2, (when->min.y + when->max.y) / 2, 4) << "not one row: " << age;
      if (c.label_cut) {
        EXPECT_TRUE(kind->text.ends_with("…")) << kind->text;
      }
      const float y = f.where("Boîte à outils").y;
      if (!tools_y) tools_y = y;
      EXPECT_EQ(y, *tools_y) << "the cards changed height at " << age;
    }
  }
}

// The report is written even when its folder cannot be shown: the notice names the file first.
TEST(DiagnosticPageLive, ReportNamedWhenItsFolderCannotBeOpened) {
  FixtureTree tree;
  EnvOverride cache("XDG_CACHE_HOME", tree.root().string());
  const auto opener = tree.write("faux-xdg-open", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  DiagnosticFixture f;
  f.state.shell_helpers.open = opener.string();
  f.state.snapshot = snapshot_of({made_up(1, "init")});
  f.frames(2);
  f.click("Rapport de diagnostic");
  f.frames(1);
  f.click("Créer le rapport");
  const auto file = tree.root() / "mardelion/tmp" / "mardelion-rapport-1.md";
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(results_within(f, std::chrono::seconds(30)),
            (std::vector<ActionResult>{{false, "ouverture impossible : aucun programme pour l'ouvrir (xdg-open 3)",
                                        "Rapport écrit : " + file.string()}}));
}

TEST(DiagnosticPageLive, TerminerGoesThroughTheConfirmationAndEndsTheChild) {
  OwnedProcess child = spawn_shell("exec sleep 60");
  ASSERT_TRUE(eventually([&] { return stat_fields(child.pid()).size() > 20; }));
  uint64_t uptime = 0;
  const ProcessInfo record = live_record(child.pid(), "sleep", uptime);
  DiagnosticFixture f;
  f.state.snapshot = snapshot_of({record}, uptime);
  Alert a = made_up_finding(AlertKind::CpuHog, record.pid, "sleep");
  a.started_secs = uptime - record.age_secs;
  f.state.alerts = {a};
  f.frames(2);
  f.click("Terminer");
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->started_secs, a.started_secs);
  f.frames(2);
  ASSERT_NE(f.harness.find_text("Terminer sleep ?"), nullptr);
  f.harness.click(f.last("Terminer"), [&] { f.draw(); });
  EXPECT_TRUE(eventually([&] { return has_ended(child.pid()); }));
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "sleep terminé"}}));
}

TEST(DiagnosticPageLive, StuckThreadSuspendedAndResumedThenRefusedOnceReplaced) {
  OwnedProcess child = spawn_shell("while :; do :; done");
  ASSERT_TRUE(eventually([&] { return cpu_ticks(child.pid()) > 0; }));
  uint64_t uptime = 0;
  ProcessInfo record = live_record(child.pid(), "sh", uptime);
  DiagnosticFixture f;
  f.state.snapshot = snapshot_of({record}, uptime);
  Alert a = made_up_finding(AlertKind::StuckThread, record.pid, "sh");
  a.started_secs = uptime - record.age_secs;
  f.state.alerts = {a};
  f.frames(2);
  f.click("Suspendre ce thread");
  EXPECT_TRUE(eventually([&] { return process_state(child.pid()) == 't'; }));
  f.click("Reprendre ce thread");
  EXPECT_TRUE(eventually([&] { return process_state(child.pid()) == 'R'; }));
  const std::string done = fmt::format("Thread {} modifié", record.pid);
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, done}, {true, done}}));

  // The finding was about a process that started 60 s earlier under this PID: the one
  // running now is another. The row says so and offers nothing that would touch it.
  f.state.alerts[0].started_secs = *a.started_secs - 60;
  f.frames(1);
  EXPECT_NE(f.harness.find_text("n'existe plus"), nullptr);
  EXPECT_EQ(f.harness.find_text("Suspendre ce thread"), nullptr);

  // The snapshot itself still shows that earlier process: the check at the click refuses.
  record.age_secs += 60;
  f.state.snapshot = snapshot_of({record}, uptime);
  f.frames(1);
  f.click("Suspendre ce thread");
  const auto results = f.take_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success);
  EXPECT_NE(results[0].text.find("n'existe plus"), std::string::npos) << results[0].text;
  EXPECT_NE(process_state(child.pid()), 't');
}

TEST(DiagnosticPageLive, DroppedFileReachesTheLockToolAndItsHolderIsFound) {
  FixtureTree tree;
  const auto file = tree.write("glissé.txt", "x");
  OwnedProcess holder = spawn_shell("exec 3<'" + file.string() + "'; exec sleep 60");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists("/proc/" + std::to_string(holder.pid()) + "/fd/3"); }));

  DiagnosticFixture f;
  f.state.snapshot = snapshot_of({made_up(1, "init")});
  f.frames(2);
  f.click("Qui bloque ce fichier ?");
  f.harness.drop_files({file.string(), "/tmp/autre"});
  f.frames(1);
  EXPECT_EQ(f.page.file_path, file.string());
  f.click("Chercher");
  const std::string row = fmt::format("sleep · PID {}", holder.pid());
  ASSERT_TRUE(eventually([&] {
    f.frames(1);
    return f.harness.find_text(row) != nullptr;
  }));
  // "Terminer" on the row asks the confirmation dialog, with the holder's start.
  f.harness.click(f.where("Terminer"), [&] { diagnostic_page(f.page, f.state); });
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->target, static_cast<uint32_t>(holder.pid()));
  EXPECT_EQ(f.state.pending->name, "sleep");
  EXPECT_EQ(f.state.pending->started_secs, start_ticks(holder.pid()) / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)));
}

TEST(DiagnosticPage, FileLockToolShowsErrorsAndStartsOneLookupPerPath) {
  FixtureTree tree;
  DiagnosticFixture f;
  f.state.snapshot = snapshot_of({made_up(1, "init")});
  f.frames(2);
  f.click("Qui bloque ce fichier ?");
  f.page.file_path = "  \"" + tree.root().string() + "\" ";
  f.click("Chercher");
  ASSERT_TRUE(eventually([&] {
    f.frames(1);
    return f.harness.find_text("indiquez un fichier, pas un dossier") != nullptr;
  }));
  EXPECT_EQ(f.harness.find_text("indiquez un fichier, pas un dossier")->color, theme::kError.u32());

  // A lookup of a path still running is not started again; another path is, and the older
  // lookup's late answer does not replace the newer one.
  const auto slow = f.page.file_lockers->begin();
  f.page.lookup_ticket = slow;
  f.page.lookup_path = "/lent";
  EXPECT_FALSE(start_file_lock_lookup(f.page, f.state, "/lent"));
  EXPECT_TRUE(start_file_lock_lookup(f.page, f.state, tree.write("libre.txt", "").string()));
  ASSERT_TRUE(eventually([&] { return f.page.file_lockers->stored_ticket() == f.page.lookup_ticket; }));
  EXPECT_FALSE(f.page.file_lockers->fill(slow, FileLockOutcome(Error{"ancienne réponse"})));
  const auto shown = f.page.file_lockers->copy();
  ASSERT_TRUE(shown && *shown);
  EXPECT_TRUE((*shown)->holders.empty());
}

}  // namespace
}  // namespace mardelion::testing
