/*
 * Talks to systemd's manager and to logind over an sd-bus connection that Bus owns: it lists,
 * loads, starts and stops units, lists sessions and users, reads their properties, locks or ends
 * sessions, and sends a desktop notification. Each call keeps its error and reply in a Call, so
 * both are freed on every return. Failures become French text through call_error. It also maps
 * session ids to 32-bit numbers and back through one process-wide table guarded by a mutex, so a
 * number stays the same for the life of the process.
 */
#include "platform/system_bus.hpp"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "text/fields.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {

constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kUserInterface = "org.freedesktop.login1.User";

// Frees the error and the message on every path.
struct Call {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  ~Call() {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
};

// A refused call in French; the system's text when the failure happened before an answer came.
std::string call_error(const sd_bus_error& e, int r, std::string_view subject = {}) {
  // A named error means the call reached its target and was refused, so the name table words it.
  // Otherwise r is a negative errno, and its negation goes to the system text; for example r = -13
  // with no name gives win_error_text(13).
  if (e.name) return bus_error_text(e.name, -r, subject);
  return win_error_text(static_cast<uint32_t>(-r));
}

// Used once the reply has arrived but its contents could not be read as the expected signature.
std::string reply_error(int r) { return fmt::format("réponse illisible du bus : {}", win_error_text(static_cast<uint32_t>(-r))); }

// Copies a view into a std::string, so the text gains the NUL terminator that sd-bus's C-string
// parameters need.
std::string owned(std::string_view text) { return std::string(text); }

// Calls a method that takes nothing and answers an array of `element`; `read` reads one
// element into a row and gives sd_bus_message_read's value (0 at the end of the array).
template <typename Row, typename Read>
Result<std::vector<Row>> array_call(sd_bus* bus, const char* service, const char* path, const char* interface,
                                    const char* method, const char* element, Read read) {
  Call c;
  // The empty signature sends the method no arguments.
  int r = sd_bus_call_method(bus, service, path, interface, method, &c.error, &c.reply, "");
  if (r < 0) return error(call_error(c.error, r));
  std::vector<Row> rows;
  // Fails when the reply is not an array of `element`, for example when the signature differs from
  // what the service answers.
  r = sd_bus_message_enter_container(c.reply, 'a', element);
  if (r < 0) return error(reply_error(r));
  for (;;) {
    Row row;
    // A negative result drops every row read so far and fails the whole list. A zero result ends
    // the loop, and the unfilled row is discarded.
    r = read(c.reply, row);
    if (r < 0) return error(reply_error(r));
    if (r == 0) break;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Takes ownership of `bus` either way. On failure it unrefs the half-opened connection; on success
// it hands the connection to Bus. `what` names the bus in the message.
Result<Bus> started(sd_bus* bus, int r, std::string_view what) {
  if (r < 0) {
    sd_bus_unref(bus);
    return error(fmt::format("{} injoignable : {}", what, win_error_text(static_cast<uint32_t>(-r))));
  }
  return Result<Bus>(Bus::from_raw(bus));
}

}  // namespace

Bus Bus::from_raw(sd_bus* bus) { return Bus(bus); }

Result<Bus> Bus::system() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  return started(bus, r, "bus système");
}

Result<Bus> Bus::at_address(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  // Each step runs only while every earlier one succeeded, so the first negative r reaches
  // started, which frees the bus. Bus-client mode makes sd_bus_start register with the bus broker.
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  return started(bus, r, "bus de la session");
}

Result<Bus> Bus::user() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  return started(bus, r, "bus de la session");
}

// Leaves `other` holding null, so its destructor has no connection to close.
Bus::Bus(Bus&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}

// The self-move check matters: without it, the connection would be closed and its freed pointer
// kept.
Bus& Bus::operator=(Bus&& other) noexcept {
  if (this != &other) {
    sd_bus_flush_close_unref(bus_);
    bus_ = std::exchange(other.bus_, nullptr);
  }
  return *this;
}

Bus::~Bus() { sd_bus_flush_close_unref(bus_); }

Result<std::vector<UnitRow>> Bus::list_units() {
  // ListUnits answers ten fields per unit. Only name, description, load, active, sub and object
  // path are kept; the rest are read only to move past them.
  return array_call<UnitRow>(bus_, kSystemdService.data(), kSystemdPath, kManagerInterface, "ListUnits", "(ssssssouso)",
                             [](sd_bus_message* m, UnitRow& row) {
                               const char *name, *description, *load, *active, *sub, *following, *path, *job_type,
                                   *job_path;
                               uint32_t job_id;
                               const int r = sd_bus_message_read(m, "(ssssssouso)", &name, &description, &load, &active,
                                                                 &sub, &following, &path, &job_id, &job_type, &job_path);
                               // The row is built only when r > 0, because at the end of the array
                               // the pointers are never set.
                               if (r > 0) row = UnitRow{name, description, load, active, sub, path};
                               return r;
                             });
}

Result<std::vector<UnitFileRow>> Bus::list_unit_files() {
  return array_call<UnitFileRow>(bus_, kSystemdService.data(), kSystemdPath, kManagerInterface, "ListUnitFiles", "(ss)",
                                 [](sd_bus_message* m, UnitFileRow& row) {
                                   const char *path, *state;
                                   const int r = sd_bus_message_read(m, "(ss)", &path, &state);
                                   if (r > 0) row = UnitFileRow{path, state};
                                   return r;
                                 });
}

// The reply's object path is the unit's path on the bus. A known refusal is worded with
// unit_subject(name) as its subject.
Result<std::string> Bus::load_unit(std::string_view name) {
  Call c;
  const std::string unit = owned(name);
  int r = sd_bus_call_method(bus_, kSystemdService.data(), kSystemdPath, kManagerInterface, "LoadUnit", &c.error, &c.reply,
                             "s", unit.c_str());
  if (r < 0) return error(call_error(c.error, r, unit_subject(name)));
  const char* path = nullptr;
  r = sd_bus_message_read(c.reply, "o", &path);
  if (r < 0) return error(reply_error(r));
  // The text is copied here because it lives inside the reply, which Call unrefs on return.
  return std::string(path);
}

namespace {

// "replace" is the systemd job mode that lets this job replace conflicting queued ones. Success
// means the call was accepted; the reply is not read.
Status unit_job(sd_bus* bus, const char* method, std::string_view name) {
  Call c;
  const std::string unit(name);
  const int r = sd_bus_call_method(bus, kSystemdService.data(), kSystemdPath, kManagerInterface, method, &c.error,
                                   &c.reply, "ss", unit.c_str(), "replace");
  if (r < 0) return error(call_error(c.error, r, unit_subject(name)));
  return ok_status();
}

}  // namespace

Status Bus::start_unit(std::string_view name) { return unit_job(bus_, "StartUnit", name); }
Status Bus::stop_unit(std::string_view name) { return unit_job(bus_, "StopUnit", name); }

Result<std::string> Bus::string_property(std::string_view service, std::string_view path, std::string_view interface,
                                         std::string_view name) {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  // sd-bus allocates `value`, so it is freed below. There is no Call here, so the error is freed
  // by hand on the failure path.
  const int r = sd_bus_get_property_string(bus_, owned(service).c_str(), owned(path).c_str(), owned(interface).c_str(),
                                           owned(name).c_str(), &e, &value);
  if (r < 0) {
    std::string text = call_error(e, r);
    sd_bus_error_free(&e);
    return error(std::move(text));
  }
  // A null value gives an empty string rather than failing.
  std::string out(value ? value : "");
  free(value);
  return out;
}

Result<uint32_t> Bus::u32_property(std::string_view service, std::string_view path, std::string_view interface,
                                   std::string_view name) {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  uint32_t value = 0;
  // 'u' reads the property as an unsigned 32-bit integer into `value`.
  const int r = sd_bus_get_property_trivial(bus_, owned(service).c_str(), owned(path).c_str(), owned(interface).c_str(),
                                            owned(name).c_str(), &e, 'u', &value);
  if (r < 0) {
    std::string text = call_error(e, r);
    sd_bus_error_free(&e);
    return error(std::move(text));
  }
  return value;
}

Result<std::vector<SessionRow>> Bus::list_sessions() {
  return array_call<SessionRow>(bus_, kLogindService, kLogindPath, kLogindManager, "ListSessions", "(susso)",
                                [](sd_bus_message* m, SessionRow& row) {
                                  const char *id, *user, *seat, *path;
                                  uint32_t uid;
                                  // Each element carries a session id, uid, user name, seat and
                                  // object path, in that order.
                                  const int r = sd_bus_message_read(m, "(susso)", &id, &uid, &user, &seat, &path);
                                  if (r > 0) row = SessionRow{id, uid, user, seat, path};
                                  return r;
                                });
}

Result<SessionDetails> Bus::session_details(std::string_view path) {
  SessionDetails d;
  // State and type decide what the session is; the others may be missing on older systems.
  auto state = string_property(kLogindService, path, kSessionInterface, "State");
  if (!state) return error(state.error());
  d.state = std::move(*state);
  // An error for any of these properties is dropped, and the field keeps the value SessionDetails
  // starts with.
  if (auto type = string_property(kLogindService, path, kSessionInterface, "Type")) d.type = std::move(*type);
  if (auto tty = string_property(kLogindService, path, kSessionInterface, "TTY")) d.tty = std::move(*tty);
  if (auto display = string_property(kLogindService, path, kSessionInterface, "Display")) d.display = std::move(*display);
  if (auto session_class = string_property(kLogindService, path, kSessionInterface, "Class"))
    d.session_class = std::move(*session_class);
  return d;
}

Result<std::vector<UserRow>> Bus::list_users() {
  return array_call<UserRow>(bus_, kLogindService, kLogindPath, kLogindManager, "ListUsers", "(uso)",
                             [](sd_bus_message* m, UserRow& row) {
                               const char *name, *path;
                               uint32_t uid;
                               // In ListUsers the uid comes first, before the name and the path.
                               const int r = sd_bus_message_read(m, "(uso)", &uid, &name, &path);
                               if (r > 0) row = UserRow{uid, name, path};
                               return r;
                             });
}

Result<std::string> Bus::user_display_session(std::string_view user_path) {
  Call c;
  int r = sd_bus_get_property(bus_, kLogindService, owned(user_path).c_str(), kUserInterface, "Display", &c.error, &c.reply,
                              "(so)");
  if (r < 0) return error(call_error(c.error, r));
  const char *id, *path;
  r = sd_bus_message_read(c.reply, "(so)", &id, &path);
  if (r < 0) return error(reply_error(r));
  return std::string(id);
}

namespace {

Status session_call(sd_bus* bus, const char* method, std::string_view id) {
  Call c;
  const std::string session(id);
  const int r = sd_bus_call_method(bus, kLogindService, kLogindPath, kLogindManager, method, &c.error, &c.reply, "s",
                                   session.c_str());
  // The subject makes a known refusal read, for example, "la session 3 n'existe plus".
  if (r < 0) return error(call_error(c.error, r, fmt::format("la session {}", id)));
  return ok_status();
}

}  // namespace

Status Bus::lock_session(std::string_view id) { return session_call(bus_, "LockSession", id); }
Status Bus::terminate_session(std::string_view id) { return session_call(bus_, "TerminateSession", id); }

Status Bus::notify(std::string_view summary, std::string_view body) {
  Call c;
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify");
  const std::string s(summary), b(body);
  // The arguments follow the Notifications Notify call: app name, replaces-id 0 (a new
  // notification), no icon, summary, body, an empty actions array and an empty hints dictionary
  // (each given as count 0), and -1 for the server's default timeout.
  if (r >= 0) r = sd_bus_message_append(m, "susssasa{sv}i", "Mardelion", 0u, "", s.c_str(), b.c_str(), 0, 0, -1);
  if (r >= 0) r = sd_bus_call(bus_, m, 0, &c.error, &c.reply);
  // Our reference to the request is dropped on every path, including when building it failed; the
  // reply stays in c until return.
  sd_bus_message_unref(m);
  if (r < 0) return error(call_error(c.error, r));
  return ok_status();
}

// --- session numbers ---

namespace {

// The top bit marks numbers made from "c"-prefixed ids; plain decimal ids stay below it.
constexpr uint32_t kLetterBit = 0x8000'0000u;

std::optional<uint32_t> decimal(std::string_view text) {
  uint32_t value = 0;
  // More than 10 characters cannot fit a uint32_t, so such text is refused before parsing.
  if (text.size() > 10 || !text::parse_number(text, value)) return std::nullopt;
  return value;
}

// Ids of another form, numbered in the order they were first met. Shared on purpose by the
// session list and the sampler, so both give a session the same number.
struct OtherIds {
  std::mutex mutex;
  // `numbers` maps an id to its number. `texts` holds the same ids by index, so number -
  // kOtherBase finds the text again. Both change only under `mutex`.
  std::unordered_map<std::string, uint32_t> numbers;
  std::vector<std::string> texts;
};

OtherIds& other_ids() {
  static OtherIds* ids = new OtherIds();  // never destroyed: loader threads may outlive main
  return *ids;
}

// Numbers at or above this value are table indexes. "c" numbers therefore run from kLetterBit up
// to just below it.
constexpr uint32_t kOtherBase = 0xC000'0000u;

}  // namespace

// Examples: "42" → 42; "c7" → 0x80000007; the first other id, such as "x1", → 0xC0000000, the next
// new one → 0xC0000001, and a repeat gets its earlier number.
uint32_t session_number(std::string_view id) {
  // A decimal id at or above kLetterBit falls through to the table, so it cannot collide with a
  // "c" number.
  if (auto n = decimal(id); n && *n < kLetterBit) return *n;
  if (id.size() > 1 && id[0] == 'c')
    if (auto n = decimal(id.substr(1)); n && *n < kOtherBase - kLetterBit) return kLetterBit | *n;
  OtherIds& ids = other_ids();
  std::lock_guard lock(ids.mutex);
  // try_emplace leaves an existing entry alone, so `texts` grows only for a new id. This keeps
  // each index equal to number - kOtherBase.
  const auto [it, added] = ids.numbers.try_emplace(std::string(id), kOtherBase + static_cast<uint32_t>(ids.texts.size()));
  if (added) ids.texts.emplace_back(id);
  return it->second;
}

// Reverses session_number: 7 → "7", 0x80000007 → "c7", 0xC0000001 → the second table id. A table
// index never handed out gives an empty string.
std::string session_text(uint32_t number) {
  if (number < kLetterBit) return std::to_string(number);
  if (number < kOtherBase) return fmt::format("c{}", number & ~kLetterBit);
  OtherIds& ids = other_ids();
  std::lock_guard lock(ids.mutex);
  const uint32_t index = number - kOtherBase;
  return index < ids.texts.size() ? ids.texts[index] : std::string();
}

namespace {

constexpr std::string_view kUserManagerPrefix = "user@";

// The part of the first cgroup folder named `prefix`, something, `suffix` (one folder, on one
// line) that stands between them.
std::optional<std::string_view> folder_between(std::string_view text, std::string_view prefix, std::string_view suffix) {
  size_t at = 0;
  // Example: in "0::/user.slice/session-3.scope\n" the prefix "/session-" and suffix ".scope" give
  // "3". A match is refused when the suffix lies on a later line, the part is empty or holds '/',
  // or the suffix runs on into other text such as ".scopex".
  while ((at = text.find(prefix, at)) != std::string_view::npos) {
    const size_t start = at + prefix.size();
    const size_t end = text.find(suffix, start);
    const size_t line_end = text.find('\n', start);
    if (end != std::string_view::npos && (line_end == std::string_view::npos || end < line_end) && end > start) {
      const std::string_view part = text.substr(start, end - start);
      const size_t after = end + suffix.size();
      const bool whole = after == text.size() || text[after] == '/' || text[after] == '\n';
      if (whole && part.find('/') == std::string_view::npos) return part;
    }
    // The search resumes just past this prefix, so each pass moves forward and the loop ends.
    at = start;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> session_of_cgroup(std::string_view text) {
  if (auto id = folder_between(text, "/session-", ".scope")) return std::string(*id);
  if (auto uid = folder_between(text, "/user@", ".service"))
    if (auto n = decimal(*uid)) return fmt::format("{}{}", kUserManagerPrefix, *n);
  return std::nullopt;
}

std::string unit_subject(std::string_view unit) { return fmt::format("le service {}", unit); }

// Builds the same "user@<uid>" text as session_of_cgroup. That text is neither decimal nor
// "c"-prefixed, so both get the same table number.
uint32_t user_manager_number(uint32_t uid) { return session_number(fmt::format("{}{}", kUserManagerPrefix, uid)); }

// --- bus errors ---

namespace {

struct KnownBusError {
  std::string_view name;
  std::string_view about;    // with the subject in place of {}
  std::string_view general;  // when the call was about nothing in particular
};

// Names are compared exactly, and the first match wins.
constexpr KnownBusError kKnownBusErrors[] = {
    {kNoSuchUnitError, "{} n'existe pas", "ce service n'existe pas"},
    {"org.freedesktop.systemd1.UnitMasked", "{} est masqué : il ne peut pas être démarré",
     "ce service est masqué : il ne peut pas être démarré"},
    {"org.freedesktop.systemd1.JobFailed", "l'opération sur {} a échoué ; le journal du service en donne la raison",
     "l'opération a échoué ; le journal du service en donne la raison"},
    {"org.freedesktop.DBus.Error.AccessDenied", "accès refusé : agir sur {} demande les droits administrateur",
     "accès refusé : cette action demande les droits administrateur"},
    {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
     "authentification requise : agir sur {} demande les droits administrateur",
     "authentification requise : cette action demande les droits administrateur"},
    {"org.freedesktop.login1.NoSuchSession", "{} n'existe plus", "cette session n'existe plus"},
};

}  // namespace

// Example: AccessDenied with subject "le service x" gives "accès refusé : agir sur le service x
// demande les droits administrateur". An unknown name gives the system text for error_number,
// followed by the name.
std::string bus_error_text(std::string_view name, int error_number, std::string_view subject) {
  for (const auto& known : kKnownBusErrors) {
    if (known.name != name) continue;
    if (subject.empty()) return std::string(known.general);
    // fmt::runtime is needed because the pattern is a runtime string_view rather than a
    // compile-time format string.
    return fmt::format(fmt::runtime(known.about), subject);
  }
  return fmt::format("{} · {}", win_error_text(static_cast<uint32_t>(error_number)), name);
}

}  // namespace mardelion::platform
