// The service list and service control against systemd's interface served on a private bus.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "platform/system_bus.hpp"
#include "services/services.hpp"
#include "sessions/sessions.hpp"
#include "support/private_bus.hpp"

namespace mardelion::testing {
namespace {

// The bus name, manager path and interfaces systemd uses on D-Bus; the fake serves them so the
// code under test reaches it as it would reach the real manager.
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
constexpr const char* kService = "org.freedesktop.systemd1.Service";

// Forms the object path the fake gives a unit by turning each '.' and '-' into '_': "zeta.service"
// becomes "/org/freedesktop/systemd1/unit/zeta_service". add, set_load_state, active_state and the
// wait test all address units by this path.
std::string unit_path(std::string name) {
  for (char& c : name)
    if (c == '.' || c == '-') c = '_';
  return "/org/freedesktop/systemd1/unit/" + name;
}

// systemd's template with what it lacks: the two lists and LoadUnit, which (as systemd does)
// gives a name without a unit file a unit whose load state is "not-found".
class FakeSystemd {
 public:
  // bus_ is declared before address_, so it is built first and bus_.address() is ready when
  // address_ aims the system-bus variable at it.
  FakeSystemd() : address_("DBUS_SYSTEM_BUS_ADDRESS", bus_.address()) {
    bus_.serve("systemd", kSystemd);
    // ListUnits answers from the units the fake knows. Only name, description, load state, active
    // state and object path are filled; the other fields of each tuple stay empty, zero or the
    // root path.
    bus_.add_method(kSystemd, kManagerPath, kManager, "ListUnits", "", "a(ssssssouso)",
                    "ret = []\n"
                    "for name, path in self.units.items():\n"
                    "    p = objects[path].props['org.freedesktop.systemd1.Unit']\n"
                    "    ret.append((name, p.get('Description', ''), p['LoadState'], p['ActiveState'], '', '',\n"
                    "                dbus.ObjectPath(path), dbus.UInt32(0), '', dbus.ObjectPath('/')))\n");
    // LoadUnit creates an unknown name on first use and marks it not-found, so control_service
    // meets a unit for any name. A second load of the same name returns the path made the first
    // time.
    bus_.add_method(kSystemd, kManagerPath, kManager, "LoadUnit", "s", "o",
                    "if args[0] not in self.units:\n"
                    "    self.AddMockUnit(args[0])\n"
                    "    objects[self.units[args[0]]].props['org.freedesktop.systemd1.Unit']['LoadState'] = 'not-found'\n"
                    "ret = self.units[args[0]]\n");
  }

  // python_list is Python source for a list of (path, state) pairs, pasted as is into the reply of
  // ListUnitFiles.
  void unit_files(const std::string& python_list) {
    bus_.add_method(kSystemd, kManagerPath, kManager, "ListUnitFiles", "", "a(ss)", "ret = " + python_list + "\n");
  }

  // Creates the unit, adds Description, MainPID (a uint32, 0 for none) and Slice as typed
  // properties, and sets ActiveState, all on the path unit_path derives from the name.
  void add(const char* name, const char* description, const char* active, uint32_t main_pid = 0,
           const char* slice = "system.slice") {
    bus_.call(kSystemd, kManagerPath, "AddMockUnit", "s", name);
    const std::string path = unit_path(name);
    bus_.call(kSystemd, path.c_str(), "AddProperty", "ssv", kUnit, "Description", "s", description);
    bus_.set_string(kSystemd, path.c_str(), kUnit, "ActiveState", active);
    bus_.call(kSystemd, path.c_str(), "AddProperty", "ssv", kService, "MainPID", "u", main_pid);
    bus_.call(kSystemd, path.c_str(), "AddProperty", "ssv", kService, "Slice", "s", slice);
  }

  void set_load_state(const char* name, const char* state) {
    bus_.set_string(kSystemd, unit_path(name).c_str(), kUnit, "LoadState", state);
  }

  // Reads ActiveState over a fresh system-bus connection; on failure it returns the error text
  // instead, so a comparison with a state fails and prints the reason.
  std::string active_state(const char* name) {
    auto b = platform::Bus::system();
    if (!b) return b.error();
    auto s = b->string_property(kSystemd, unit_path(name), kUnit, "ActiveState");
    return s ? *s : s.error();
  }

  PrivateBus& bus() { return bus_; }

 private:
  PrivateBus bus_;
  BusAddress address_;
};

// Several systemd words fold into one value: reloading counts as active, failed as inactive,
// static as disabled, enabled-runtime as enabled. Words outside both tables give 0 or "".
TEST(Services, StateAndStartTypeLabels) {
  const std::pair<const char*, uint32_t> states[] = {
      {"active", 4}, {"reloading", 4}, {"inactive", 1}, {"failed", 1}, {"activating", 2}, {"deactivating", 3}, {"odd", 0}};
  for (const auto& [text, state] : states) EXPECT_EQ(service_state(text), state) << text;
  const std::pair<const char*, const char*> types[] = {{"enabled", "Automatique"}, {"enabled-runtime", "Automatique"},
                                                       {"disabled", "Manuel"},     {"static", "Manuel"},
                                                       {"masked", "Désactivé"},    {"bad", ""}};
  for (const auto& [text, label] : types) EXPECT_EQ(start_type_label(text), label) << text;
}

TEST(ServicesOnPrivateBus, ListsLoadedAndInstalledServicesSortedByName) {
  FakeSystemd systemd;
  FixtureTree files;
  // delta.service exists only as this file: its description can only come from reading the path
  // ListUnitFiles reports. With no loaded unit, its slice stays empty and it counts as stopped.
  const auto delta = files.write("delta.service", "[Unit]\nDescription=Service delta\n[Service]\nExecStart=/bin/true\n");
  systemd.add("zeta.service", "Service zeta", "active", 321);
  systemd.add("alpha.service", "Service alpha", "inactive");
  systemd.add("Beta.service", "Service Beta", "activating", 0, "system-beta.slice");
  systemd.add("gamma.socket", "Socket gamma", "active");
  systemd.add("ghost.service", "", "inactive");
  systemd.set_load_state("ghost.service", "not-found");
  // getty@.service is a template with nothing before '.service' after the '@'; it is among the
  // unit files but not in the expected list, and neither are gamma.socket and the not-found
  // ghost.service.
  systemd.unit_files("[('/lib/systemd/system/zeta.service', 'enabled'), ('/lib/systemd/system/alpha.service', 'disabled'),"
                     " ('" + delta.string() + "', 'masked'), ('/lib/systemd/system/getty@.service', 'enabled')]");

  auto list = list_services();
  ASSERT_TRUE(list) << list.error();
  // Order ignores case: "Beta" sits between "alpha" and "delta", whereas byte order would put it
  // first, since 'B' (66) precedes 'a' (97). Beta has no unit file, so its start type label is "".
  const std::vector<ServiceInfo> expected = {
      {"alpha.service", "Service alpha", "system.slice", "Manuel", 0, kServiceStopped},
      {"Beta.service", "Service Beta", "system-beta.slice", "", 0, kServiceStartPending},
      {"delta.service", "Service delta", "", "Désactivé", 0, kServiceStopped},
      {"zeta.service", "Service zeta", "system.slice", "Automatique", 321, kServiceRunning},
  };
  EXPECT_EQ(*list, expected);
}

// The fake's start, stop and restart methods change ActiveState, so each step is checked by
// reading it back. Restart of a unit that is not running is refused rather than starting it, and
// Stop of an inactive unit fails too.
TEST(ServicesOnPrivateBus, StartStopAndRestart) {
  FakeSystemd systemd;
  systemd.add("web.service", "Web", "inactive");
  systemd.unit_files("[]");

  auto refused = control_service("web.service", ServiceAction::Restart);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "le service n'est pas démarré");
  EXPECT_EQ(systemd.active_state("web.service"), "inactive");  // not started by the refused restart
  EXPECT_FALSE(control_service("web.service", ServiceAction::Stop));

  ASSERT_TRUE(control_service("web.service", ServiceAction::Start));
  EXPECT_EQ(systemd.active_state("web.service"), "active");
  auto restarted = control_service("web.service", ServiceAction::Restart);
  EXPECT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(systemd.active_state("web.service"), "active");
  ASSERT_TRUE(control_service("web.service", ServiceAction::Stop));
  EXPECT_EQ(systemd.active_state("web.service"), "inactive");
}

TEST(ServicesOnPrivateBus, UnknownUnitIsToldInFrench) {
  FakeSystemd systemd;
  for (const auto action : {ServiceAction::Start, ServiceAction::Stop, ServiceAction::Restart}) {
    auto outcome = control_service("absent.service", action);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "le service absent.service n'existe pas");
  }
}

// The manager's refusals, as systemd and the bus word them, reach the user in French with the
// unit's name; an error outside the table keeps its name beside the system's French text.
TEST(ServicesOnPrivateBus, RefusalsOfTheManagerAreToldInFrench) {
  FakeSystemd systemd;
  systemd.add("web.service", "Web", "inactive");
  const std::pair<const char*, std::string> refusals[] = {
      {"org.freedesktop.systemd1.NoSuchUnit", "le service web.service n'existe pas"},
      {"org.freedesktop.systemd1.UnitMasked", "le service web.service est masqué : il ne peut pas être démarré"},
      {"org.freedesktop.systemd1.JobFailed",
       "l'opération sur le service web.service a échoué ; le journal du service en donne la raison"},
      {"org.freedesktop.DBus.Error.AccessDenied",
       "accès refusé : agir sur le service web.service demande les droits administrateur"},
      {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
       "authentification requise : agir sur le service web.service demande les droits administrateur"},
      {"org.example.Odd", "Erreur d'entrée/sortie (5) · org.example.Odd"},
  };
  // Each round replaces StartUnit with one raising the named error. The English message is
  // ignored, and the French text is chosen from the error name alone. org.example.Odd is outside
  // the table and gets the system text for errno 5 (EIO), followed by the name.
  for (const auto& [name, text] : refusals) {
    systemd.bus().add_method(kSystemd, kManagerPath, kManager, "StartUnit", "ss", "o",
                             fmt::format("raise dbus.exceptions.DBusException('Refused in English.', name='{}')", name));
    auto outcome = control_service("web.service", ServiceAction::Start);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error(), text);
  }
  // Nothing named: the table's general form.
  EXPECT_EQ(platform::bus_error_text("org.freedesktop.DBus.Error.AccessDenied", EACCES),
            "accès refusé : cette action demande les droits administrateur");
}

// The sleep is injected, so no real time passes. The wait must give up after 120 sleeps adding up
// to exactly 30 s on the made-up clock.
TEST(ServicesOnPrivateBus, WaitGivesUpAfterThirtySecondsOnAMadeUpClock) {
  FakeSystemd systemd;
  systemd.add("slow.service", "Lent", "activating");
  auto bus = platform::Bus::system();
  ASSERT_TRUE(bus) << bus.error();
  std::chrono::milliseconds clock{0};
  int sleeps = 0;
  auto outcome = wait_service_state(*bus, unit_path("slow.service"), kServiceRunning, [&](std::chrono::milliseconds d) {
    clock += d;
    ++sleeps;
  });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kServiceTimeoutText);
  EXPECT_EQ(sleeps, 120);
  EXPECT_EQ(clock, std::chrono::seconds(30));

  // Reached on a later round: the wait ends there.
  sleeps = 0;
  outcome = wait_service_state(*bus, unit_path("slow.service"), kServiceRunning, [&](std::chrono::milliseconds) {
    // During the third sleep the unit turns active. The state is read again after each sleep, so
    // the wait stops there with exactly three sleeps.
    if (++sleeps == 3) systemd.bus().set_string(kSystemd, unit_path("slow.service").c_str(), kUnit, "ActiveState", "active");
  });
  EXPECT_TRUE(outcome);
  EXPECT_EQ(sleeps, 3);
}

// The system bus is aimed at a socket path inside an empty fixture folder, so connecting fails
// with ENOENT (2). The listing reports this with a French prefix and the errno in parentheses.
// Control fails too, while list_sessions gives an empty list rather than an error.
TEST(ServicesWithoutBus, ListGivesTheReasonAndSessionsAreEmpty) {
  FixtureTree nowhere;
  BusAddress address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.path("absent").string());
  auto list = list_services();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("bus système injoignable : ")) << list.error();
  EXPECT_TRUE(list.error().ends_with("(2)")) << list.error();  // no such file: the socket is missing
  EXPECT_FALSE(control_service("cron.service", ServiceAction::Start));
  EXPECT_TRUE(list_sessions().empty());
}

}  // namespace
}  // namespace mardelion::testing
