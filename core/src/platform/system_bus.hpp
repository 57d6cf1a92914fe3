#pragma once
// The D-Bus services of the system that the service and session lists are read from: the
// service manager (systemd) and the login manager (logind) on the system bus, and the
// notification service on a user's session bus. One connection per operation, closed when
// the object goes; every failure comes back as a text: the bus's own message and error name,
// or the system's message for a connection that could not be made.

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

// The properties of a session that the list and the message need.
struct SessionDetails {
  std::string state;  // "active", "online", "closing"
  std::string type;   // "tty", "x11", "wayland", …
  std::string tty;    // "pts/0", "tty2", or empty
  std::string display;
};

class Bus {
 public:
  // The system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the system's own socket).
  static Result<Bus> system();
  // A session bus at a D-Bus address ("unix:path=…").
  static Result<Bus> at_address(const std::string& address);

  // Takes over a started connection.
  static Bus from_raw(sd_bus* bus);

  Bus(Bus&&) noexcept;
  Bus& operator=(Bus&&) noexcept;
  ~Bus();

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
// "session-<id>.scope" it runs in, else nothing.
std::optional<std::string> session_of_cgroup(std::string_view cgroup_text);

}  // namespace mardelion::platform
