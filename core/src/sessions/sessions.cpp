#include "sessions/sessions.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "platform/system_bus.hpp"
#include "platform/terminal.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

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
    if (wanted.empty() || row.id != wanted) continue;
    auto details = bus.session_details(row.path);
    if (!details) return error(details.error());
    return Found{std::move(row), std::move(*details)};
  }
  return error(unknown_session(id));
}

bool graphical(std::string_view type) { return type == "x11" || type == "wayland" || type == "mir"; }

// Notification servers read a subset of markup in the body: the text is shown as written.
std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

Status session_action(uint32_t id, Status (platform::Bus::*action)(std::string_view)) {
  auto bus = platform::Bus::system();
  if (!bus) return error(bus.error());
  const std::string text = platform::session_text(id);
  if (text.empty()) return error(unknown_session(id));
  return ((*bus).*action)(text);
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
  for (const auto& row : *rows) {
    if (row.user.empty()) continue;
    auto details = bus->session_details(row.path);
    if (!details) continue;
    SessionInfo s;
    s.user = make_valid_utf8(row.user);
    s.station = make_valid_utf8(!details->tty.empty() ? details->tty : !row.seat.empty() ? row.seat : details->display);
    s.state = session_state_label(details->state);
    s.id = platform::session_number(row.id);
    list.push_back(std::move(s));
  }
  return list;
}

std::string terminal_safe_text(std::string_view text) {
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
  if (graphical(d.type)) {
    auto user_bus = platform::Bus::at_address(platform::user_bus_address(found->row.uid));
    if (!user_bus) return error(fmt::format("message non remis à {} : {}", found->row.user, user_bus.error()));
    std::string body = terminal_safe_text(text);
    for (size_t at = 0; (at = body.find('\r', at)) != std::string::npos;) body.erase(at, 1);
    if (auto sent = user_bus->notify("Message", markup_escaped(body)); !sent)
      return error(fmt::format("message non remis à {} : {}", found->row.user, sent.error()));
    return ok_status();
  }
  if (!d.tty.empty()) {
    const std::string shown = fmt::format("\r\nMessage\r\n{}\r\n", terminal_safe_text(text));
    if (auto written = platform::write_to_terminal(d.tty, shown); !written)
      return error(fmt::format("message non remis à {} : {}", found->row.user, written.error()));
    return ok_status();
  }
  return error(fmt::format("la session {} de {} n'a ni terminal ni bureau où afficher un message", found->row.id,
                           found->row.user));
}

Status disconnect_session(uint32_t id) { return session_action(id, &platform::Bus::lock_session); }

Status logoff_session(uint32_t id) { return session_action(id, &platform::Bus::terminate_session); }

}  // namespace mardelion
