/*
 * Drives the confirmation and new-task dialogs through an ImGui test harness, one frame at a time,
 * with the process page drawn beside them where the page starts the action. confirm_texts turns a
 * PendingConfirm and the snapshot into heading, detail and action texts. host_dialogs draws
 * whatever AppState holds in pending or new_task, and perform_confirmed acts on a confirmation.
 * Each action reports one ActionResult, which the fixture hands over through take_results. Real
 * sleeping children show whether a process was ended, reniced or left asleep. Shell scripts
 * written by the test take the place of the elevation helper and the file opener, so their exit
 * codes can be checked.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>

#include "pages/dialogs.hpp"
#include "pages/processes/processes_page.hpp"
#include "processes_page_fixture.hpp"
#include "../../core/tests/support/fixture_tree.hpp"

namespace mardelion::testing {
namespace {

// EndTree counts the root plus its descendants: 10 has 11, 12 and, through 12, 13, which gives 4;
// 20 alone gives 1; the absent 99 still gives 1.
TEST(ConfirmTexts, EachKindAndTheTreeCount) {
  // 10 has children 11 and 12; 12 has 13; 20 stands alone.
  auto tree = [] {
    std::vector<ProcessInfo> list;
    // Parent 1 is not in the list, so 10 and 20 are the roots.
    for (auto [pid, parent] : std::vector<std::pair<uint32_t, uint32_t>>{{10, 1}, {11, 10}, {12, 10}, {13, 12}, {20, 1}}) {
      ProcessInfo p = made_up(pid, "p" + std::to_string(pid));
      p.parent_pid = parent;
      list.push_back(p);
    }
    return snapshot_of(list);
  }();
  // The fourth field of PendingConfirm is the recorded start (see the test below); the fifth is
  // the priority level; a sixth field set to true picks the efficiency-mode wording.
  struct Case {
    PendingConfirm pending;
    ConfirmTexts expected;
  } cases[] = {
      {{ConfirmKind::EndTask, 20, "outil"}, {"Terminer outil ?", "PID 20. Le travail non enregistré sera perdu.", "Terminer"}},
      {{ConfirmKind::EndTree, 10, "p10"}, {"Terminer p10 et ses processus enfants ?", "4 processus seront arrêtés.", "Terminer l'arbre"}},
      {{ConfirmKind::EndTree, 20, "p20"}, {"Terminer p20 et ses processus enfants ?", "1 processus seront arrêtés.", "Terminer l'arbre"}},
      // A root that left the list still counts itself.
      {{ConfirmKind::EndTree, 99, "parti"}, {"Terminer parti et ses processus enfants ?", "1 processus seront arrêtés.", "Terminer l'arbre"}},
      {{ConfirmKind::LogOff, 3, "alice"},
       {"Déconnecter alice ?", "La session est fermée et le travail non enregistré est perdu.", "Fermer la session"}},
      {{ConfirmKind::LowerPriority, 20, "outil", std::nullopt, PriorityLevel::BelowNormal},
       {"Passer outil en priorité « Inférieure à la normale » ?",
        "PID 20. Remonter ensuite sa priorité demandera les droits administrateur.", "Changer la priorité"}},
      {{ConfirmKind::LowerPriority, 20, "outil", std::nullopt, PriorityLevel::Idle, true},
       {"Activer le mode d'efficacité pour outil ?",
        "PID 20. Le désactiver ensuite demandera les droits administrateur.", "Activer"}},
  };
  // Each field is compared on its own, so a failure names the text that differs.
  for (const auto& c : cases) {
    const ConfirmTexts t = confirm_texts(c.pending, *tree);
    EXPECT_EQ(t.heading, c.expected.heading);
    EXPECT_EQ(t.detail, c.expected.detail);
    EXPECT_EQ(t.action, c.expected.action);
  }
}

// A process may name itself with line breaks: the heading and the row menu's header stay one line.
TEST(ConfirmDialog, NamesWithLineBreaksStayOnOneLine) {
  PageFixture f;
  f.state.snapshot = snapshot_of({made_up(20, "outil\nfaux titre")});
  f.state.pending = PendingConfirm{ConfirmKind::EndTask, 20, "outil\nfaux titre"};
  f.harness.frames(3, [&] { host_dialogs(f.state); });
  // The line break is drawn as a space, so the whole name sits in one heading.
  EXPECT_NE(f.harness.find_text("Terminer outil faux titre ?"), nullptr);
  // Searching for the tail finds that same single text, so no second line begins at "faux titre".
  EXPECT_EQ(f.harness.find_text("faux titre ?")->text, "Terminer outil faux titre ?");

  // The confirmation is cleared so that only the page is drawn for the row menu check.
  f.state.pending.reset();
  ProcessesPageState page;
  ProcessCpuHistory history;
  f.harness.frames(2, [&] { processes_page(page, f.state, history); });
  // The row is clicked with button index 1 to open its menu.
  f.harness.click(f.where("outil faux titre"), [&] { processes_page(page, f.state, history); }, 1);
  f.harness.frames(2, [&] { processes_page(page, f.state, history); });
  // The header is found by its suffix, and its full text shows the name joined with a space.
  const DrawnText* header = f.harness.find_text("· PID 20");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text, "outil faux titre · PID 20");
}

TEST(ConfirmDialog, DeleteThenTerminerEndsTheSelectedChild) {
  // A real child, so the test can watch the end request take effect with has_ended.
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  PageFixture f;
  // live_record fills uptime, and the snapshot shares it, so uptime minus the record's age gives
  // the child's start.
  f.state.snapshot = snapshot_of({made_up(1, "init"), live_record(child.pid(), "sleep", uptime)}, uptime);
  ProcessesPageState page;
  // Selecting directly means the Delete key acts on the child.
  page.selected = static_cast<uint32_t>(child.pid());
  ProcessCpuHistory history;
  auto draw = [&] {
    processes_page(page, f.state, history);
    host_dialogs(f.state);
  };

  // Two frames first let the windows exist before the key press.
  f.harness.frames(2, draw);
  f.harness.press_key(host::Key::Delete);
  f.harness.frames(3, draw);
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->kind, ConfirmKind::EndTask);
  EXPECT_EQ(f.state.pending->target, static_cast<uint32_t>(child.pid()));
  ASSERT_NE(f.harness.find_text("Terminer sleep ?"), nullptr);

  // "Terminer" appears twice (inspector and dialog): the dialog's is the one below the heading.
  const DrawnText* heading = f.harness.find_text("Terminer sleep ?");
  // (-1, -1) marks "not found": the ASSERT_GT below fails if no "Terminer" lies below the heading.
  // The loop keeps the last match.
  ImVec2 button(-1, -1);
  for (const auto& t : f.harness.texts())
    if (t.text == "Terminer" && t.min.y > heading->max.y) button = ImVec2((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2);
  ASSERT_GT(button.x, 0);
  f.harness.click(button, draw);

  EXPECT_FALSE(f.state.pending);
  // Ending is polled with eventually, not checked at once.
  EXPECT_TRUE(eventually([&] { return has_ended(child.pid()); }));
  const auto results = f.take_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (ActionResult{true, "sleep terminé"}));
}

TEST(ConfirmDialog, ARecordedStartThatNoLongerMatchesEndsNothing) {
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  const ProcessInfo record = live_record(child.pid(), "sleep", uptime);
  PageFixture f;
  f.state.snapshot = snapshot_of({record}, uptime);
  // The PID as another process once held it: started a minute before this one.
  const uint64_t started = uptime - record.age_secs;
  // Guards the unsigned subtraction of 60 from wrapping.
  ASSERT_GT(started, 60u);
  // Both a single end and a tree end must refuse when the start differs.
  for (const ConfirmKind kind : {ConfirmKind::EndTask, ConfirmKind::EndTree}) {
    perform_confirmed(PendingConfirm{kind, record.pid, "sleep", started - 60}, f.state);
    const auto results = f.take_results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    EXPECT_NE(results[0].text.find("n'existe plus"), std::string::npos) << results[0].text;
  }
  // 'S' (sleeping) shows that the child was left untouched.
  EXPECT_EQ(process_state(child.pid()), 'S');
}

// The pending confirmation is set again before each of the three ways to dismiss it.
TEST(ConfirmDialog, EscapeBackdropAndAnnulerCloseWithoutActing) {
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  PageFixture f;
  f.state.snapshot = snapshot_of({live_record(child.pid(), "sleep", uptime)}, uptime);
  auto draw = [&] { host_dialogs(f.state); };
  const PendingConfirm pending{ConfirmKind::EndTask, static_cast<uint32_t>(child.pid()), "sleep"};

  f.state.pending = pending;
  f.harness.frames(2, draw);
  f.harness.press_key(host::Key::Escape);
  f.harness.frame(draw);
  EXPECT_FALSE(f.state.pending);

  f.state.pending = pending;
  f.harness.frames(2, draw);
  // The corner point lies outside the dialog.
  f.harness.click(ImVec2(5, 5), draw);  // the darkened backdrop
  EXPECT_FALSE(f.state.pending);

  f.state.pending = pending;
  f.harness.frames(2, draw);
  f.harness.click(f.where("Annuler"), draw);
  EXPECT_FALSE(f.state.pending);

  // No dismissal may produce a result or touch the child.
  EXPECT_TRUE(f.take_results().empty());
  EXPECT_EQ(process_state(child.pid()), 'S');
}

TEST(ConfirmDialog, EnterConfirmsWhenNothingElseHasTheKeyboard) {
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  PageFixture f;
  f.state.snapshot = snapshot_of({live_record(child.pid(), "sleep", uptime)}, uptime);
  f.state.pending = PendingConfirm{ConfirmKind::EndTask, static_cast<uint32_t>(child.pid()), "sleep"};
  auto draw = [&] { host_dialogs(f.state); };
  f.harness.frames(2, draw);
  f.harness.press_key(host::Key::Enter);
  f.harness.frame(draw);
  EXPECT_FALSE(f.state.pending);
  EXPECT_TRUE(eventually([&] { return has_ended(child.pid()); }));
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "sleep terminé"}}));
}

TEST(ConfirmDialog, CtrlNWhileAConfirmationWaitsOpensTheNewTaskOnTop) {
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  PageFixture f;
  f.state.snapshot = snapshot_of({live_record(child.pid(), "sleep", uptime)}, uptime);
  f.state.pending = PendingConfirm{ConfirmKind::EndTask, static_cast<uint32_t>(child.pid()), "sleep"};
  auto draw = [&] { host_dialogs(f.state); };
  f.harness.frames(2, draw);

  // Ctrl+N opens the new task dialog while the confirmation stays pending.
  f.harness.press_key(host::Key::N, host::kCtrl);
  f.harness.frames(3, draw);
  ASSERT_TRUE(f.state.new_task);
  ASSERT_TRUE(f.state.pending);
  ASSERT_NE(f.harness.find_text("Programme, dossier, document ou adresse à ouvrir"), nullptr);
  ASSERT_NE(f.harness.find_text("Terminer sleep ?"), nullptr);

  // Enter belongs to the dialog on top: it runs the (empty) command, it does not end the child.
  f.harness.press_key(host::Key::Enter);
  f.harness.frames(2, draw);
  EXPECT_FALSE(f.state.new_task);
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(process_state(child.pid()), 'S');
  // The only result is the empty-command refusal; the confirmation produced none.
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{false, "commande vide"}}));

  // Again on top of the confirmation; Escape closes the new task first, then the confirmation.
  f.harness.press_key(host::Key::N, host::kCtrl);
  f.harness.frames(3, draw);
  ASSERT_TRUE(f.state.new_task);
  f.harness.press_key(host::Key::Escape);
  f.harness.frame(draw);
  EXPECT_FALSE(f.state.new_task);
  EXPECT_TRUE(f.state.pending);
  f.harness.frame(draw);
  // Only this second Escape reaches the confirmation.
  f.harness.press_key(host::Key::Escape);
  f.harness.frame(draw);
  EXPECT_FALSE(f.state.pending);
  EXPECT_EQ(process_state(child.pid()), 'S');
}

// Characters are fed without any click, so the field must already hold the keyboard focus.
TEST(NewTaskDialog, TypingStartsInTheFieldAndCtrlNEmptiesIt) {
  PageFixture f;
  f.state.new_task = NewTaskDialog{};
  auto draw = [&] { host_dialogs(f.state); };
  f.harness.frames(3, draw);
  for (const char c : std::string("xterm")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
  f.harness.frame(draw);
  ASSERT_TRUE(f.state.new_task);
  EXPECT_EQ(f.state.new_task->command, "xterm");

  // Ticking the checkbox must not lose the typed command.
  f.harness.click(f.where("Avec les droits administrateur"), draw);
  ASSERT_TRUE(f.state.new_task);
  EXPECT_TRUE(f.state.new_task->as_admin);
  EXPECT_EQ(f.state.new_task->command, "xterm");

  // Ctrl+N while the dialog is open starts it afresh: the command is emptied and as_admin is
  // cleared.
  f.harness.press_key(host::Key::N, host::kCtrl);
  f.harness.frame(draw);
  ASSERT_TRUE(f.state.new_task);
  EXPECT_EQ(f.state.new_task->command, "");
  EXPECT_FALSE(f.state.new_task->as_admin);

  f.harness.frames(2, draw);
  // Running an empty command closes the dialog and reports the refusal.
  f.harness.click(f.where("Exécuter"), draw);
  EXPECT_FALSE(f.state.new_task);
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{false, "commande vide"}}));
}

// An ordinary user who lowers a priority or switches efficiency mode on cannot undo it: the
// submenu asks first instead of applying the change at once.
NiceRights ordinary_user(const ProcessTarget&) { return NiceRights{false, 0}; }

// errno is cleared first because getpriority can return -1 as a real value; only errno tells that
// apart from a failure. A pid of 0 means the calling process.
int nice_of_pid(pid_t pid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

TEST(OneWayPriority, TheSubmenuAsksFirstAndTheDialogApplies) {
  // The child starts at the tests' own level, which is 0 only when nothing runs them under nice.
  const int own_nice = nice_of_pid(0);
  OwnedProcess child = spawn_sleeper();
  uint64_t uptime = 0;
  PageFixture f;
  // NiceRights{false, 0} makes lowering the priority a one-way step, which takes the confirm path.
  f.state.nice_rights = ordinary_user;
  f.state.snapshot = snapshot_of({live_record(child.pid(), "sleep", uptime)}, uptime);
  ProcessesPageState page;
  ProcessCpuHistory history;
  auto draw = [&] {
    processes_page(page, f.state, history);
    host_dialogs(f.state);
  };
  // The dialog's action button: the last text of that label, below the heading.
  auto press = [&](std::string_view heading, std::string_view label) {
    const DrawnText* top = f.harness.find_text(heading);
    ASSERT_NE(top, nullptr) << heading;
    const DrawnText* button = nullptr;
    for (const auto& t : f.harness.texts())
      if (t.text == label && t.min.y > top->max.y) button = &t;
    ASSERT_NE(button, nullptr) << label;
    f.harness.click(ImVec2(button->min.x + 4, (button->min.y + button->max.y) / 2), draw);
  };
  // Opens the row menu with button 1, then hovers the submenu and draws three frames so that it
  // opens.
  auto open_submenu = [&](std::string_view submenu) {
    f.harness.frames(2, draw);
    f.harness.click(f.line("sleep"), draw, 1);
    f.harness.frame(draw);
    f.harness.move_mouse(f.where(submenu));
    f.harness.frames(3, draw);
  };

  open_submenu("Priorité");
  f.harness.click(f.where("Basse"), draw);
  // The nice level is unchanged until the dialog is confirmed.
  EXPECT_EQ(nice_of_pid(child.pid()), own_nice);  // not applied yet
  EXPECT_TRUE(f.take_results().empty());
  ASSERT_TRUE(f.state.pending);
  EXPECT_EQ(f.state.pending->kind, ConfirmKind::LowerPriority);
  f.harness.frames(2, draw);
  ASSERT_NE(f.harness.find_text("Remonter ensuite sa priorité"), nullptr);
  press("Passer sleep en priorité « Basse » ?", "Changer la priorité");
  EXPECT_FALSE(f.state.pending);
  // With this test's ordinary-user rights, "Basse" ends at nice 19.
  EXPECT_EQ(nice_of_pid(child.pid()), 19);
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "Priorité : Basse"}}));

  // Raising is no lowering: applied at once (refused or not, nothing to undo).
  if (::geteuid() != 0) GTEST_SKIP() << "setting the priority back up for the next step needs privileges";
  ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid()), own_nice), 0);
  open_submenu("Mode d'efficacité");
  f.harness.click(f.where("Activer"), draw);
  // Before confirmation the scheduler is still SCHED_OTHER; after it, SCHED_IDLE.
  EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_OTHER);
  ASSERT_TRUE(f.state.pending);
  f.harness.frames(2, draw);
  press("Activer le mode d'efficacité pour sleep ?", "Activer");
  EXPECT_EQ(::sched_getscheduler(child.pid()), SCHED_IDLE);
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "Mode d'efficacité mis à jour"}}));
}

// Stand-in helper programs written by the test, in the place of pkexec and xdg-open.
struct StandIns {
  // Holds the scripts; write adds a shell shebang and gives the owner full rights so the script
  // can be run.
  FixtureTree tree;
  std::string write(const std::string& name, const std::string& body) {
    const auto path = tree.write(name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
};

// "Tâche lancée" is said once the elevation helper has let the program run, and a refused
// authentication is reported as a failure, not as a started task.
TEST(NewTaskDialog, AsAdministratorReportsTheHelpersVerdict) {
  // Exit codes 126 and 127 must become specific failures; exec "$@" runs the given command, as a
  // granted elevation would.
  const struct {
    const char* body;
    ActionResult expected;
  } cases[] = {
      {"exit 126", {false, "authentification administrateur refusée ou annulée (pkexec 126)"}},
      {"exit 127", {false, "droits administrateur non accordés, ou programme impossible à lancer (pkexec 127)"}},
      {"exec \"$@\"", {true, "Tâche lancée"}},
  };
  for (const auto& c : cases) {
    StandIns helpers;
    PageFixture f;
    // The helper gives its verdict only once the test has looked for an early word.
    const auto gate = helpers.tree.path("verdict");
    f.state.shell_helpers.elevate = helpers.write(
        "faux-pkexec", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\n" + c.body);
    f.state.new_task = NewTaskDialog{};
    auto draw = [&] { host_dialogs(f.state); };
    f.harness.frames(3, draw);
    for (const char ch : std::string("true")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(ch));
    f.harness.frame(draw);
    f.harness.click(f.where("Avec les droits administrateur"), draw);
    f.harness.frames(2, draw);
    f.harness.click(f.where("Exécuter"), draw);
    EXPECT_FALSE(f.state.new_task);
    f.harness.frames(2, draw);
    EXPECT_TRUE(f.take_results().empty()) << c.body << ": nothing is said before the helper's verdict";
    // Creating the gate file releases the helper's verdict.
    helpers.tree.write("verdict", "");
    // The verdict arrives asynchronously; results_within waits up to 30 s.
    const auto results = results_within(f, std::chrono::seconds(30));
    EXPECT_EQ(results, std::vector<ActionResult>{c.expected}) << c.body;
    // Once a result arrives, the UI is asked to repaint.
    EXPECT_TRUE(eventually([&] { return f.harness.ui().take_repaint_now(); }));
  }
}

TEST(ProcessMenu, OpenFileLocationReportsTheOpenersFailure) {
  StandIns helpers;
  PageFixture f;
  // The opener fails with exit code 3, which must appear in the message.
  f.state.shell_helpers.open = helpers.write("faux-xdg-open", "exit 3");
  ProcessInfo p = made_up(42, "outil", 1.0f, 1 << 20);
  // A path gives the menu a file location to open.
  p.path = "/opt/outil/bin/outil";
  f.state.snapshot = snapshot_of({p});
  ProcessesPageState page;
  ProcessCpuHistory history;
  auto draw = [&] { processes_page(page, f.state, history); };
  f.harness.frames(2, draw);
  f.harness.click(f.line("outil"), draw, 1);
  f.harness.frame(draw);
  f.harness.click(f.where("Ouvrir l'emplacement du fichier"), draw);
  EXPECT_EQ(results_within(f, std::chrono::seconds(30)),
            (std::vector<ActionResult>{{false, "ouverture impossible : aucun programme pour l'ouvrir (xdg-open 3)"}}));
}

}  // namespace
}  // namespace mardelion::testing
