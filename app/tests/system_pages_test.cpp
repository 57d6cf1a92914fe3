// The Démarrage, Sessions and Services pages, headless: made-up lists in their slots, and the
// real loaders over a private bus and autostart folders of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/jobs.hpp"
#include "pages/dispatch.hpp"
#include "pages/go_to_pid.hpp"
#include "pages/system/loaders.hpp"
#include "pages/system/services_page.hpp"
#include "pages/system/sessions_page.hpp"
#include "pages/system/startup_page.hpp"
#include "platform/privileges.hpp"
#include "private_bus.hpp"
#include "processes_page_fixture.hpp"
#include "theme/palette.hpp"

namespace mardelion::testing {
namespace {

// Polls every 10 ms for up to 2000 rounds, about 20 s, until the slot is idle and holds a value.
// If it still holds none, the test fails.
template <typename T>
void wait_loaded(ListLoader<T>& loader) {
  for (int i = 0; i < 2000 && (loader.slot->busy() || !loader.slot->copy()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(loader.slot->copy().has_value());
}

// Takes the fields in a different order from ServiceInfo: group and start type come last, with
// defaults, so most cases give only the first five.
ServiceInfo service(std::string name, std::string display, uint32_t pid, uint32_t state, std::string group = "",
                    std::string start = "Manuel") {
  return ServiceInfo{std::move(name), std::move(display), std::move(group), std::move(start), pid, state};
}

// A page fixture with an empty snapshot and fresh page states. draw switches to the page and runs
// one harness frame of it.
struct SystemPages : PageFixture {
  PageStates pages;
  SystemPages() { state.snapshot = snapshot_of({}); }
  void draw(Page page) {
    state.page = page;
    harness.frame([&] { show_current_page(pages, state, nullptr); });
  }
};

TEST(ServicesFilter, StateChipsAndQuery) {
  const ServiceInfo ssh = service("ssh.service", "OpenBSD Secure Shell", 40, kServiceRunning);
  const ServiceInfo cron = service("cron.service", "Planificateur 4", 0, kServiceStopped);
  const ServiceInfo paused = service("svc-pause.service", "Pause", 4, kServicePaused);
  struct Case {
    ServiceStateFilter filter;
    const char* query;
    std::vector<bool> kept;  // ssh, cron, paused
  };
  // Each case gives which of ssh, cron and paused pass. Query "0" keeps only cron, whose pid is 0,
  // so a pid matches only as a whole number.
  const Case cases[] = {
      {ServiceStateFilter::All, "", {true, true, true}},
      {ServiceStateFilter::Running, "", {true, false, false}},
      {ServiceStateFilter::Stopped, "", {false, true, true}},  // paused counts as not running
      {ServiceStateFilter::All, "svc", {false, false, true}},
      {ServiceStateFilter::All, "secure", {true, false, false}},
      {ServiceStateFilter::All, "4", {false, true, true}},  // PID 4 or a 4 in the names; PID 40 is no match
      {ServiceStateFilter::All, "0", {false, true, false}},
  };
  for (const auto& c : cases) {
    const std::vector<bool> kept = {service_matches_filter(ssh, c.filter, c.query), service_matches_filter(cron, c.filter, c.query),
                                    service_matches_filter(paused, c.filter, c.query)};
    // The query and the filter's number are printed so a failing case can be identified.
    EXPECT_EQ(kept, c.kept) << c.query << " " << static_cast<int>(c.filter);
  }
}

// Three services that differ in case, display name, pid, state, group and start type. names()
// joins the first letter of each visible service in sort order.
TEST(ServicesSort, ColumnsAndDirections) {
  const std::vector<ServiceInfo> list = {service("b.service", "Zed", 7, kServiceRunning, "system.slice", "Automatique"),
                                         service("A.service", "alpha", 0, kServicePaused, "", "Manuel"),
                                         service("c.service", "Beta", 300, kServiceStopped, "user.slice", "")};
  auto names = [&](std::size_t column, bool descending) {
    std::string out;
    for (const auto* s : visible_services(list, ServiceStateFilter::All, "", {column, descending})) out += s->name[0];
    return out;
  };
  EXPECT_EQ(names(0, false), "Abc");
  // Display names sort regardless of case (alpha, Beta, Zed); plain byte order would put alpha
  // last.
  EXPECT_EQ(names(1, false), "Acb");
  // Pids in descending order: 300, 7, 0.
  EXPECT_EQ(names(2, true), "cbA");
  EXPECT_EQ(names(3, false), "cbA");  // stopped (1) before running (4) and paused (7)
  // An empty group sorts first, and on the next line an empty start type sorts before Automatique
  // and Manuel.
  EXPECT_EQ(names(4, false), "Abc");
  EXPECT_EQ(names(5, false), "cbA");
  EXPECT_EQ(service_action_text("ssh.service", ServiceAction::Restart), "Service ssh.service redémarré");
}

TEST(ServicesPage, TableSelectionToolbarAndErrors) {
  SystemPages f;
  put_list(f.pages.services_loader, ServicesOutcome(std::vector<ServiceInfo>{
                                   service("ssh.service", "OpenBSD Secure Shell", 640, kServiceRunning, "system.slice"),
                                   service("cron.service", "Planificateur", 0, kServiceStopped)}));
  f.draw(Page::Services);
  EXPECT_NE(f.harness.find_text("ssh.service"), nullptr);
  EXPECT_NE(f.harness.find_text("640"), nullptr);
  EXPECT_NE(f.harness.find_text("—"), nullptr);  // no process
  const DrawnText* running = f.harness.find_text("En cours");
  ASSERT_NE(running, nullptr);
  // The note about needing rights shows exactly when the process is not an administrator.
  EXPECT_EQ(f.harness.find_text("Démarrer ou arrêter un service demande") != nullptr, !platform::is_admin());

  // Clicking a row selects the service by its name.
  f.harness.click(f.where("cron.service"), [&] { show_current_page(f.pages, f.state, nullptr); });
  EXPECT_EQ(f.pages.services_selected, "cron.service");
  // The selection survives a filter that hides it, and a list that no longer holds it.
  f.pages.services_filter = ServiceStateFilter::Running;
  f.draw(Page::Services);
  EXPECT_EQ(f.harness.find_text("cron.service"), nullptr);
  EXPECT_EQ(f.pages.services_selected, "cron.service");

  // A failed load replaces the list with its error text, which is drawn in the error color.
  put_list(f.pages.services_loader, ServicesOutcome(error("bus système injoignable : Connexion refusée (111)")));
  f.draw(Page::Services);
  const DrawnText* failure = f.harness.find_text("bus système injoignable : Connexion refusée (111)");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->color, theme::kError.u32());
  EXPECT_NE(f.harness.find_text("Rechercher un service"), nullptr);  // the header stays
}

// Seen: on a narrow page the error line wrapped with its ":" alone at the start of a line.
TEST(ServicesPage, TheErrorLineKeepsItsColonWithTheWordBefore) {
  const std::string text = "bus système injoignable : Connexion refusée (111)";
  SystemPages f;
  put_list(f.pages.services_loader, ServicesOutcome(error(text)));
  // Each width from 140 to 220 is tried, to cover every place the line can break. The page is
  // drawn twice before its texts are read.
  for (float width = 140; width <= 220; width += 1) {  // where this line wraps
    ImGui::GetIO().DisplaySize = ImVec2(width, 600);
    f.draw(Page::Services);
    f.draw(Page::Services);
    std::string drawn;
    for (const auto& t : f.harness.texts()) {
      if (t.color != theme::kError.u32()) continue;
      EXPECT_FALSE(t.text.starts_with(":")) << "a page " << width << " wide";
      // The error pieces, rejoined with single spaces, must rebuild the whole message, so every
      // break falls at a space.
      drawn += drawn.empty() ? t.text : " " + t.text;
    }
    EXPECT_EQ(drawn, text) << "a page " << width << " wide";
  }
}

TEST(ServicesPage, VoirLeProcessusOpensDetailsOnTheServicesProcessOnly) {
  SystemPages f;
  f.state.snapshot = snapshot_of({made_up(640, "sshd")});
  put_list(f.pages.services_loader, ServicesOutcome(std::vector<ServiceInfo>{
                                   service("ssh.service", "OpenBSD Secure Shell", 640, kServiceRunning),
                                   service("gone.service", "Parti", 641, kServiceRunning)}));
  auto draw = [&] { show_current_page(f.pages, f.state, nullptr); };
  f.draw(Page::Services);
  // A service whose process is not in the snapshot stays on its page, and asks for nothing.
  f.harness.click(f.where("gone.service"), draw, 1);
  f.draw(Page::Services);
  f.harness.click(f.where("Voir le processus"), draw);
  EXPECT_EQ(f.state.page, Page::Services);
  EXPECT_FALSE(f.harness.ui().get_temp(kGoToPidKey));

  f.harness.click(f.where("ssh.service"), draw, 1);
  f.draw(Page::Services);
  f.harness.click(f.where("Voir le processus"), draw);
  EXPECT_EQ(f.state.page, Page::Details);
  // The pid left for the Details page is the service's 640.
  EXPECT_EQ(take_go_to_pid(f.harness.ui()), 640u);
}

TEST(ServicesPage, FirstFrameWaitsWithoutAList) {
  SystemPages f;
  // The loader is held and a ticket begun, so the slot is busy with no list: the title draws but
  // the column header NOM does not.
  hold_loader(f.pages.services_loader);
  f.pages.services_loader.slot->begin();  // a load that has not finished
  f.draw(Page::Services);
  EXPECT_NE(f.harness.find_text("Services"), nullptr);
  EXPECT_EQ(f.harness.find_text("NOM"), nullptr);
}

TEST(SystemPagesOnPrivateBus, ServicesFromTheLoaderAndNoBusGivesTheReason) {
  {
    PrivateBus bus;
    BusAddress address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    bus.serve("systemd", "org.freedesktop.systemd1");
    bus.add_method("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "ListUnits",
                   "", "a(ssssssouso)",
                   "ret = [('web.service', 'Serveur web', 'loaded', 'active', 'running', '', dbus.ObjectPath('/u/web'),"
                   " dbus.UInt32(0), '', dbus.ObjectPath('/'))]\n");
    bus.add_method("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                   "ListUnitFiles", "", "a(ss)", "ret = [('/lib/systemd/system/web.service', 'enabled')]\n");
    SystemPages f;
    f.draw(Page::Services);  // starts the loader
    wait_loaded(f.pages.services_loader);
    f.draw(Page::Services);
    EXPECT_NE(f.harness.find_text("web.service"), nullptr);
    EXPECT_NE(f.harness.find_text("Serveur web"), nullptr);
    // "Automatique" comes from the unit file state "enabled" returned by ListUnitFiles.
    EXPECT_NE(f.harness.find_text("Automatique"), nullptr);
  }
  // A new fixture tree gives a path that does not exist, so both loaders fail to connect.
  FixtureTree nowhere;
  BusAddress address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.path("absent").string());
  SystemPages f;
  f.draw(Page::Services);
  // Drawing the Users page starts the sessions loader too.
  f.draw(Page::Users);
  wait_loaded(f.pages.services_loader);
  wait_loaded(f.pages.sessions_loader);
  f.draw(Page::Services);
  const DrawnText* reason = f.harness.find_text("bus système injoignable : ");
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->color, theme::kError.u32());
  f.draw(Page::Users);
  EXPECT_NE(f.harness.find_text("Sessions"), nullptr);
  // The empty list draws nothing: no card, no note, no error line.
  EXPECT_EQ(f.harness.find_text("Voir les processus"), nullptr);
  for (const auto& t : f.harness.texts()) EXPECT_NE(t.color, theme::kError.u32()) << t.text;
  EXPECT_EQ(f.harness.find_text("Aucune session"), nullptr);
}

TEST(LoaderSchedule, OneLoaderOfAKindAtATimeAndADueLoadWaitsForIt) {
  ListLoader<std::vector<SessionInfo>> loader;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  // slow counts its starts and blocks until release is set, so the first load stays busy while a
  // second is requested.
  auto slow = [&](ResultSlotPtr<std::vector<SessionInfo>> slot, auto ticket, host::UiContextPtr) {
    ++started;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    slot->fill(ticket, {});
  };
  ASSERT_TRUE(schedule_load(loader, start, 3, nullptr, slow));
  loader.last_load.reset();  // an action asks for a reload while the first still runs
  // While the first load runs, even a due request four seconds later starts nothing and returns
  // false.
  EXPECT_FALSE(schedule_load(loader, start + std::chrono::seconds(4), 3, nullptr, slow));
  EXPECT_FALSE(loader.last_load.has_value());  // still due
  release = true;
  wait_loaded(loader);
  auto quick = [](ResultSlotPtr<std::vector<SessionInfo>> slot, auto ticket, host::UiContextPtr) {
    slot->fill(ticket, {SessionInfo{"bob", "", "Active", 1}});
  };
  // Once the first load has filled its slot, the request that is still due runs quick.
  EXPECT_TRUE(schedule_load(loader, start + std::chrono::seconds(4), 3, nullptr, quick));
  wait_loaded(loader);
  // slow ran only once: the refused call never started a second copy.
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(loader.slot->copy()->size(), 1u);
}

TEST(SessionsPage, CardsWithTheirProcessesAndActions) {
  SystemPages f;
  // Two processes in session 2 at 5 % processor each, with 300 and 500 MiB. A third is in session
  // 9, which no listed session has.
  auto p1 = made_up(10, "editeur", 5, 300 << 20);
  auto p2 = made_up(11, "terminal", 5, 500 << 20);
  auto p3 = made_up(12, "autre", 50, 1 << 20);
  p1.session_id = p2.session_id = 2;
  p3.session_id = 9;
  f.state.snapshot = snapshot_of({p1, p2, p3});
  // alice's session 2 holds p1 and p2; bob's session 7 holds none.
  put_list(f.pages.sessions_loader, std::vector<SessionInfo>{{"alice", "seat0", "Active", 2}, {"bob", "", "Connectée", 7}});
  f.draw(Page::Users);
  EXPECT_NE(f.harness.find_text("alice"), nullptr);
  EXPECT_NE(f.harness.find_text("seat0 2 · Active · 2 processus"), nullptr);
  EXPECT_NE(f.harness.find_text("7 · Connectée · 0 processus"), nullptr);  // no station: the id alone
  EXPECT_NE(f.harness.find_text("10,0 %"), nullptr);                         // alice's processor sum
  // An id with its top bit set shows as "c" followed by its low part: 0x8000'0003 gives c3.
  EXPECT_EQ(session_subtitle({"carl", "pts/1", "Active", 0x8000'0003u}, 1), "pts/1 c3 · Active · 1 processus");

  const SessionLoad load = session_load(*f.state.snapshot, 2);
  ASSERT_EQ(load.members.size(), 2u);
  EXPECT_EQ(load.members[0]->name, "terminal");  // equal processor: more memory first

  f.harness.click(f.where("Voir les processus"), [&] { show_current_page(f.pages, f.state, nullptr); });
  EXPECT_TRUE(f.pages.sessions_expanded.contains(2));
  f.draw(Page::Users);
  const DrawnText* terminal = f.harness.find_text("terminal");
  const DrawnText* editor = f.harness.find_text("editeur");
  ASSERT_NE(terminal, nullptr);
  ASSERT_NE(editor, nullptr);
  // Once expanded, the members appear in load order, so terminal is drawn above editeur.
  EXPECT_LT(terminal->min.y, editor->min.y);

  // Logging off asks for confirmation first: pending holds the kind, the session id and the user
  // name.
  f.harness.click(f.where("Fermer la session"), [&] { show_current_page(f.pages, f.state, nullptr); });
  ASSERT_TRUE(f.state.pending.has_value());
  EXPECT_EQ(f.state.pending->kind, ConfirmKind::LogOff);
  EXPECT_EQ(f.state.pending->target, 2u);
  EXPECT_EQ(f.state.pending->name, "alice");
}

// LoadUnit's script body creates unknown units with LoadState "not-found", so nul.service is
// refused as missing. web.service is added beforehand.
TEST(ServiceControlJobOnPrivateBus, OutcomesComeBackAsNotices) {
  PrivateBus bus;
  BusAddress address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  bus.serve("systemd", "org.freedesktop.systemd1");
  bus.add_method("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "LoadUnit", "s",
                 "o",
                 "if args[0] not in self.units:\n"
                 "    self.AddMockUnit(args[0])\n"
                 "    objects[self.units[args[0]]].props['org.freedesktop.systemd1.Unit']['LoadState'] = 'not-found'\n"
                 "ret = self.units[args[0]]\n");
  bus.call("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "AddMockUnit", "s", "web.service");
  PageFixture f;
  // The cases run in order on one unit: start, restart, stop, and then a restart of the now
  // stopped unit, which fails.
  const std::pair<ServiceControlJob, ActionResult> cases[] = {
      {{"web.service", ServiceAction::Start}, {true, "Service web.service démarré"}},
      {{"web.service", ServiceAction::Restart}, {true, "Service web.service redémarré"}},
      {{"web.service", ServiceAction::Stop}, {true, "Service web.service arrêté"}},
      {{"web.service", ServiceAction::Restart}, {false, "le service n'est pas démarré"}},
      {{"nul.service", ServiceAction::Start}, {false, "le service nul.service n'existe pas"}},
  };
  for (const auto& [job, expected] : cases) {
    spawn_job(f.state, job);
    // Each job must report exactly one result within 20 s and ask for an immediate repaint.
    const auto results = results_within(f, std::chrono::seconds(20));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], expected);
    EXPECT_TRUE(eventually([&] { return f.harness.ui().take_repaint_now(); }));
  }
}

TEST(LogOffOnPrivateBus, TheConfirmedActionEndsTheSessionThroughLogind) {
  PrivateBus bus;
  BusAddress address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  bus.serve("logind", "org.freedesktop.login1");
  // Adds logind session 4 on seat0, for uid 1000 and user alice.
  bus.call("org.freedesktop.login1", "/org/freedesktop/login1", "AddSession", "ssusb", "4", "seat0", 1000u, "alice", true);
  PageFixture f;
  f.state.snapshot = snapshot_of({});
  f.state.pending = PendingConfirm{ConfirmKind::LogOff, 4, "alice"};
  f.harness.frames(2, [&] { host_dialogs(f.state); });
  ASSERT_NE(f.harness.find_text("Déconnecter alice ?"), nullptr);
  f.harness.click(f.where("Fermer la session"), [&] { host_dialogs(f.state); });
  EXPECT_FALSE(f.state.pending.has_value());
  EXPECT_EQ(f.take_results(), (std::vector<ActionResult>{{true, "alice déconnecté"}}));
  // The bus log shows that TerminateSession reached logind with id 4.
  EXPECT_NE(bus.log("logind").find("TerminateSession \"4\""), std::string::npos) << bus.log("logind");

  // A session logind no longer has: the bus's refusal, never a success.
  bus.add_method("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "TerminateSession",
                 "s", "", "raise dbus.exceptions.DBusException('No session', name='org.freedesktop.login1.NoSuchSession')");
  // The same confirmation again, this time against a TerminateSession that raises an error.
  f.state.pending = PendingConfirm{ConfirmKind::LogOff, 4, "alice"};
  f.harness.frames(2, [&] { host_dialogs(f.state); });
  f.harness.click(f.where("Fermer la session"), [&] { host_dialogs(f.state); });
  const auto results = f.take_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success);
  EXPECT_EQ(results[0].text, "la session 4 n'existe plus");
}

// Points the config home and the config dirs into a test tree and sets the desktop name, so
// autostart reads and writes stay inside the tree.
struct AutostartHome {
  FixtureTree tree;
  BusAddress home{"XDG_CONFIG_HOME", tree.path("config").string()};
  BusAddress dirs{"XDG_CONFIG_DIRS", tree.path("xdg").string()};
  BusAddress desktop{"XDG_CURRENT_DESKTOP", "TEST"};
};

TEST(StartupPage, SwitchWritesTheOverrideAndTheReloadShowsItOff) {
  AutostartHome home;
  home.tree.write("xdg/autostart/agent.desktop", "[Desktop Entry]\nType=Application\nName=Agent\nExec=/bin/true --bg\n");
  // zz is hidden at machine level, so only agent counts as enabled: 1 of 2.
  home.tree.write("xdg/autostart/zz.desktop", "[Desktop Entry]\nType=Application\nName=Zz\nExec=/bin/true\nHidden=true\n");
  SystemPages f;
  f.draw(Page::Startup);  // the real loader over the test's folders
  wait_loaded(f.pages.startup_loader);
  f.draw(Page::Startup);
  EXPECT_NE(f.harness.find_text("1 activées sur 2"), nullptr);
  EXPECT_NE(f.harness.find_text("/bin/true --bg"), nullptr);
  EXPECT_NE(f.harness.find_text("Autostart (machine)"), nullptr);

  // The switch of the first row: at the left edge of the "ACTIVÉ" cell.
  const DrawnText* header = f.harness.find_text("ACTIVÉ");
  const DrawnText* agent = f.harness.find_text("Agent");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(agent, nullptr);
  // where() gives a text's center, so subtracting half the header's width reaches the cell's left
  // edge. Ten pixels more lands on the switch.
  const float switch_x = f.where("ACTIVÉ").x - ImGui::CalcTextSize("ACTIVÉ").x / 2 + 10;
  f.harness.click(ImVec2(switch_x, (agent->min.y + agent->max.y) / 2),
                  [&] { show_current_page(f.pages, f.state, nullptr); });
  const auto results = f.take_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (ActionResult{true, "Agent désactivé"}));
  // Turning the switch off writes an override with Hidden=true into the config home.
  EXPECT_NE(home.tree.read("config/autostart/agent.desktop").find("Hidden=true"), std::string::npos);
  wait_loaded(f.pages.startup_loader);
  // Redraws up to 200 times, waiting for each load, until the reload shows the change.
  for (int i = 0; i < 200 && f.harness.find_text("0 activées sur 2") == nullptr; ++i) {
    f.draw(Page::Startup);
    wait_loaded(f.pages.startup_loader);
  }
  EXPECT_NE(f.harness.find_text("0 activées sur 2"), nullptr);
}

TEST(StartupPage, NameSortAndBackToTheLoadersOrder) {
  std::vector<StartupEntry> list(3);
  list[0].name = "b";
  list[1].name = "a";
  list[2].name = "C";
  list[2].enabled = false;
  list[1].publisher = "X";
  auto names = [&](ui::SortState sort) {
    std::string out;
    for (const auto& e : sorted_startup_entries(list, sort)) out += e.name;
    return out;
  };
  EXPECT_EQ(names({0, false}), "baC");  // the loader's order kept
  EXPECT_EQ(names({0, true}), "Cba");
  EXPECT_EQ(names({1, false}), "bCa");  // no publisher sorts as empty
  EXPECT_EQ(names({4, false}), "Cba");  // off before on
  ui::SortState sort{0, false};
  // A first click on the current column flips it to descending; a second click returns to the
  // loader's order.
  ui::sort_by_click(kStartupColumns, 0, sort);
  EXPECT_TRUE(sort.descending);
  ui::sort_by_click(kStartupColumns, 0, sort);
  EXPECT_EQ(names(sort), "baC");
}

}  // namespace
}  // namespace mardelion::testing
