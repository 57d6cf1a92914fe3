#pragma once
// The D-Bus services of the system that the service and session lists are read from: the
// service manager (systemd) and the login manager (logind) on the system bus, and the
// notification service on a user's session bus. One connection per operation, closed when
// the object goes; every failure comes back as a French text (bus_error_text), or the
// system's message for a connection that could not be made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

typedef struct sd_bus sd_bus;

namespace mardelion::platform {

// One row of the service manager's ListUnits.
struct UnitRow {
  std::string name;
  std::string description;
  std::string load_state;    // "loaded", "not-found", "masked", …
  std::string active_state;  // "active", "inactive", "activating", …
  std::string sub_state;
  std::string path;          // the unit's object path
};

// One row of ListUnitFiles.
struct UnitFileRow {
  std::string path;   // the unit file
  std::string state;  // "enabled", "disabled", "static", "masked", …
};

// One row of logind's ListSessions.
struct SessionRow {
  std::string id;  // logind's session id: "2", "c1", …
  uint32_t uid = 0;
  std::string user;
  std::string seat;
  std::string path;
};

// The properties of a session that the list and the actions need.
struct SessionDetails {
  std::string state;  // "active", "online", "closing"
  std::string type;   // "tty", "x11", "wayland", …
  std::string tty;    // "pts/0", "tty2", or empty
  std::string display;
  std::string session_class;  // "user", "greeter", "lock-screen", "background"
};

// One row of logind's ListUsers.
struct UserRow {
  uint32_t uid = 0;
  std::string name;
  std::string path;
};

class Bus {
 public:
  // The system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the system's own socket).
  static Result<Bus> system();
  // A session bus at a D-Bus address ("unix:path=…").
  static Result<Bus> at_address(const std::string& address);
  // The user's session bus ($DBUS_SESSION_BUS_ADDRESS, else the user's own socket).
  static Result<Bus> user();

  // Takes over a started connection.
  static Bus from_raw(sd_bus* bus);

  Bus(Bus&&) noexcept;
  Bus& operator=(Bus&&) noexcept;
  ~Bus();

  // The connection itself, for code that serves objects on it (the notification icon); it
  // stays this object's, which flushes and closes it when it goes.
  sd_bus* get() const { return bus_; }

  // --- the service manager ---
  Result<std::vector<UnitRow>> list_units();
  Result<std::vector<UnitFileRow>> list_unit_files();
  // The unit's object path, the unit being loaded when it was not (LoadUnit).
  Result<std::string> load_unit(std::string_view name);
  Status start_unit(std::string_view name);  // mode "replace"
  Status stop_unit(std::string_view name);   // mode "replace"

  // --- any object ---
  Result<std::string> string_property(std::string_view service, std::string_view path, std::string_view interface,
                                      std::string_view name);
  Result<uint32_t> u32_property(std::string_view service, std::string_view path, std::string_view interface,
                                std::string_view name);

  // --- the login manager ---
  Result<std::vector<SessionRow>> list_sessions();
  Result<SessionDetails> session_details(std::string_view path);
  Result<std::vector<UserRow>> list_users();
  // The id of the user's display session (User.Display): the graphical one when the user has
  // one, else the first; empty when logind names none.
  Result<std::string> user_display_session(std::string_view user_path);
  Status lock_session(std::string_view id);
  Status terminate_session(std::string_view id);

  // --- a session bus: a desktop notification ---
  Status notify(std::string_view summary, std::string_view body);

 private:
  explicit Bus(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_ = nullptr;
};

inline constexpr std::string_view kSystemdService = "org.freedesktop.systemd1";
inline constexpr std::string_view kUnitInterface = "org.freedesktop.systemd1.Unit";
inline constexpr std::string_view kServiceInterface = "org.freedesktop.systemd1.Service";

// logind's session ids are texts; the rest of the program numbers sessions. A decimal id is
// its own number; "c" and a decimal number (sessions without an audit id) gets the top bit;
// any other id gets a number of its own for the rest of the run. The mapping is shared by
// the session list and the process sampler.
uint32_t session_number(std::string_view id);
// The logind id of a number made by `session_number`; empty when none maps to it.
std::string session_text(uint32_t number);

// The session a process belongs to, from its /proc/[pid]/cgroup text: the id of the
// "session-<id>.scope" it runs in; else, for a process of a user's own service manager
// ("user@<uid>.service", where desktops started by systemd run the user's applications),
// "user@<uid>", which names no session (logind's ids have no "@") but the place whose
// processes the session list hands to one of that user's sessions; else nothing.
std::optional<std::string> session_of_cgroup(std::string_view cgroup_text);

// The number `session_number` gives the processes of user `uid`'s own service manager.
uint32_t user_manager_number(uint32_t uid);

// The French text of a call the bus refused with the error `name`: a short table of the
// errors the service and session lists meet, naming `subject` ("le service cron.service",
// "la session 3") when the call was about one; for any other error the system's message for
// the error number sd-bus gives it (alone it can mislead: a masked unit reads as an RF-kill
// error), with the error's name so that it can still be looked up.
std::string bus_error_text(std::string_view name, int error_number, std::string_view subject = {});

// "le service cron.service": the subject of the errors of a call about a unit.
std::string unit_subject(std::string_view unit);

inline constexpr std::string_view kNoSuchUnitError = "org.freedesktop.systemd1.NoSuchUnit";

}  // namespace mardelion::platform
