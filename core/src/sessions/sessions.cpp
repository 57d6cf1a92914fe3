/*
 * Lists logind's user sessions and acts on one by number: it sends a message, locks the session or
 * terminates it. Each action opens the system bus. All but logoff find the session by comparing
 * its id with session_text(id) before fetching its details. A message is made valid UTF-8 and
 * stripped of control characters. It is then shown as a notification on the user's own bus or
 * written to the session's tty. Error texts use session_of_user, which picks "d'" or "de " from
 * the user name's first sounds.
 */
#include "sessions/sessions.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string_view>
#include <unordered_map>

#include "platform/system_bus.hpp"
#include "platform/terminal.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

// One session as listed, together with the details fetched through its path.
struct Found {
  platform::SessionRow row;
  platform::SessionDetails details;
};

std::string unknown_session(uint32_t id) { return fmt::format("la session {} n'existe plus", id); }

// The session of that number as logind lists it now.
Result<Found> find_session(platform::Bus& bus, uint32_t id) {
  const std::string wanted = platform::session_text(id);
  auto rows = bus.list_sessions();
  if (!rows) return error(rows.error());
  for (auto& row : *rows) {
    // When session_text gives an empty text, no row matches and the id ends as unknown_session.
    if (wanted.empty() || row.id != wanted) continue;
    auto details = bus.session_details(row.path);
    if (!details) return error(details.error());
    return Found{std::move(row), std::move(*details)};
  }
  return error(unknown_session(id));
}

bool graphical(std::string_view type) { return type == "x11" || type == "wayland" || type == "mir"; }

// Only a desktop listens for logind's lock request.
bool has_display(const platform::SessionDetails& d) { return graphical(d.type) || !d.display.empty(); }

// The sessions of greeters and lock screens belong to no user who logged in.
bool users_session(std::string_view session_class) {
  return session_class != "greeter" && session_class != "lock-screen";
}

bool vowel(UChar32 c) {
  // Accented vowels and the ligatures œ and æ count; u_tolower folds capitals first.
  constexpr std::u32string_view vowels = U"aàâäeéèêëiîïoôöuùûüœæ";
  return vowels.find(static_cast<char32_t>(u_tolower(c))) != std::u32string_view::npos;
}

// A y sounds as a vowel before a consonant ("d'yves") and as a consonant before a vowel ("de yann").
bool starts_with_vowel_sound(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  UChar32 first = 0, second = 0;
  // At most two code points are decoded. Empty text leaves first at 0, which gives "de ".
  if (i < n) U8_NEXT(bytes, i, n, first);
  if (i < n) U8_NEXT(bytes, i, n, second);
  if (vowel(first)) return true;
  // For example, "Yves" (y, then the consonant letter v) gives true, and "Yann" (y, then a) gives
  // false. second > 0 rejects a missing or malformed second character.
  return u_tolower(first) == 'y' && second > 0 && u_isalpha(second) && !vowel(second);
}

// Each user's display session, by uid; none for a user logind names none for.
std::unordered_map<uint32_t, std::string> display_sessions(platform::Bus& bus) {
  std::unordered_map<uint32_t, std::string> displays;
  auto users = bus.list_users();
  // Without the user list no session is marked as a display session. Users whose display session
  // is empty are left out.
  if (!users) return displays;
  for (const auto& u : *users)
    if (auto id = bus.user_display_session(u.path); id && !id->empty()) displays.emplace(u.uid, std::move(*id));
  return displays;
}

// Notification servers read a subset of markup in the body: the text is shown as written.
std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      // Only the three characters that open markup or entities are escaped.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string session_state_label(std::string_view state) {
  if (state == "active") return "Active";
  if (state == "online") return "Connectée";
  if (state == "closing") return "Déconnectée";
  return "Autre";
}

std::vector<SessionInfo> list_sessions() {
  std::vector<SessionInfo> list;
  auto bus = platform::Bus::system();
  if (!bus) return list;
  auto rows = bus->list_sessions();
  if (!rows) return list;
  const auto displays = display_sessions(*bus);
  for (const auto& row : *rows) {
    // Rows without a user name are skipped, as are those whose details can't be read and greeter
    // or lock-screen sessions.
    if (row.user.empty()) continue;
    auto details = bus->session_details(row.path);
    if (!details || !users_session(details->session_class)) continue;
    SessionInfo s;
    s.user = make_valid_utf8(row.user);
    // The station is the tty, else the seat, else the display.
    s.station = make_valid_utf8(!details->tty.empty() ? details->tty : !row.seat.empty() ? row.seat : details->display);
    s.state = session_state_label(details->state);
    s.id = platform::session_number(row.id);
    s.uid = row.uid;
    const auto display = displays.find(row.uid);
    // Only the session logind names as its user's display session is marked; that user's other
    // sessions stay false.
    s.display = display != displays.end() && display->second == row.id;
    list.push_back(std::move(s));
  }
  return list;
}

std::string session_of_user(std::string_view session_id, std::string_view user) {
  // For example, id "3" with user "alice" gives "la session 3 d'alice", and user "bob" gives "la
  // session 3 de bob".
  return fmt::format("la session {} {}{}", session_id, starts_with_vowel_sound(user) ? "d'" : "de ", user);
}

std::string terminal_safe_text(std::string_view text) {
  // Validating first lets U8_NEXT meet only well-formed sequences, so each kept character is
  // copied back byte for byte from start to i.
  const std::string valid = make_valid_utf8(text);
  std::string out;
  out.reserve(valid.size() + 8);
  int32_t i = 0;
  const auto n = static_cast<int32_t>(valid.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c == '\n') {
      // A line feed becomes CR LF, so each line also starts back at the first column.
      out += "\r\n";
      continue;
    }
    // C0, DEL and C1: ESC and CSI start the sequences a terminal obeys.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    out.append(valid, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

Status send_session_message(uint32_t id, std::string_view text) {
  auto bus = platform::Bus::system();
  if (!bus) return error(bus.error());
  auto found = find_session(*bus, id);
  if (!found) return error(found.error());
  const auto& d = found->details;
  // Graphical sessions get a desktop notification on the user's own bus, others a write to their
  // tty; a session with neither gets an error naming it.
  if (graphical(d.type)) {
    auto user_bus = platform::Bus::at_address(platform::user_bus_address(found->row.uid));
    if (!user_bus) return error(fmt::format("message non remis à {} : {}", found->row.user, user_bus.error()));
    std::string body = terminal_safe_text(text);
    // The CR that terminal_safe_text put before each line feed is removed again, leaving plain
    // line feeds in the notification body.
    for (size_t at = 0; (at = body.find('\r', at)) != std::string::npos;) body.erase(at, 1);
    // Markup is escaped after control characters are dropped, so the entities it adds are shown as
    // written.
    if (auto sent = user_bus->notify("Message", markup_escaped(body)); !sent)
      return error(fmt::format("message non remis à {} : {}", found->row.user, sent.error()));
    return ok_status();
  }
  if (!d.tty.empty()) {
    // Blank lines around the title and text set the message apart from what the terminal already
    // shows.
    const std::string shown = fmt::format("\r\nMessage\r\n{}\r\n", terminal_safe_text(text));
    if (auto written = platform::write_to_terminal(d.tty, shown); !written)
      return error(fmt::format("message non remis à {} : {}", found->row.user, written.error()));
    return ok_status();
  }
  return error(fmt::format("{} n'a ni terminal ni bureau où afficher un message",
                           session_of_user(found->row.id, found->row.user)));
}

Status disconnect_session(uint32_t id) {
  auto bus = platform::Bus::system();
  if (!bus) return error(bus.error());
  auto found = find_session(*bus, id);
  if (!found) return error(found.error());
  // logind only asks the session's screen locker to lock: without a desktop nobody would.
  if (!has_display(found->details))
    return error(fmt::format("{} n'a pas d'écran à verrouiller", session_of_user(found->row.id, found->row.user)));
  // What is called is logind's lock, through the session's id text as listed.
  return bus->lock_session(found->row.id);
}

Status logoff_session(uint32_t id) {
  auto bus = platform::Bus::system();
  if (!bus) return error(bus.error());
  // Unlike the other actions, the session is not looked up first. Its number text goes straight to
  // terminate_session, and only an empty text is refused here.
  const std::string text = platform::session_text(id);
  if (text.empty()) return error(unknown_session(id));
  return bus->terminate_session(text);
}

}  // namespace mardelion
