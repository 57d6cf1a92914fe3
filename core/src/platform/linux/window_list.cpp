// The X display's client list through xcb.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/clock.hpp"
#include "platform/window_list.hpp"

namespace mardelion::platform {
namespace {

// Thirty seconds, in nanoseconds, between connection attempts.
constexpr uint64_t retry_ns = 30'000'000'000ull;
// Property lengths count 32-bit units, so up to 65536 window ids are read.
constexpr uint32_t max_clients = 65536;

// With only_if_exists set, an atom no client has created comes back as NONE, as does any error;
// the error and reply are freed either way.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_generic_error_t* error = nullptr;
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), &error);
  std::free(error);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// data points into the reply, so the value must be used before the reply is freed, as the callers
// do.
PropertyValue value_of(xcb_get_property_reply_t* reply) {
  PropertyValue v;
  if (!reply) return v;
  v.type = reply->type;
  v.format = reply->format;
  v.data = xcb_get_property_value(reply);
  v.length = reply->value_len;
  return v;
}

}  // namespace

// Disconnects on destruction, so each early return in owner_pids drops a half-built connection.
struct DisplayWindows::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t client_list = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

DisplayWindows::DisplayWindows(std::string display) : display_(std::move(display)) {
  if (display_.empty())
    if (const char* d = std::getenv("DISPLAY")) display_ = d;
}

DisplayWindows::~DisplayWindows() = default;

std::optional<std::vector<uint32_t>> DisplayWindows::owner_pids() {
  if (display_.empty()) return std::nullopt;
  if (connection_ && xcb_connection_has_error(connection_->c)) {  // the server went away
    connection_.reset();
    reached_ = false;
  }
  if (!connection_) {
    const uint64_t now = monotonic_ns();
    // A failure at time t blocks new attempts until t plus 30 s; attempted_ lets the very first
    // call through at once.
    if (attempted_ && now - last_attempt_ns_ < retry_ns) return std::nullopt;
    attempted_ = true;
    last_attempt_ns_ = now;
    reached_ = false;
    auto conn = std::make_unique<Connection>();
    int screen_number = 0;
    conn->c = xcb_connect(display_.c_str(), &screen_number);
    if (xcb_connection_has_error(conn->c)) return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
    // The screen number comes from the display name: ":0.1" gives 1, a single step.
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return std::nullopt;
    // reached_ means the server answered with a screen, even when the atoms below turn out
    // missing.
    reached_ = true;
    conn->root = screens.data->root;
    conn->client_list = intern(conn->c, "_NET_CLIENT_LIST");
    conn->wm_pid = intern(conn->c, "_NET_WM_PID");
    // Missing atoms fail this attempt, which is retried only after the delay.
    if (conn->client_list == XCB_ATOM_NONE || conn->wm_pid == XCB_ATOM_NONE) return std::nullopt;
    connection_ = std::move(conn);
    // Window ids belong to one server, so the cache starts empty with each new connection.
    cache_ = WindowPidCache{};
  }
  Connection& k = *connection_;
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* list_reply = xcb_get_property_reply(
      k.c, xcb_get_property(k.c, 0, k.root, k.client_list, XCB_ATOM_WINDOW, 0, max_clients), &error);
  std::free(error);
  const auto clients = property_words(value_of(list_reply), XCB_ATOM_WINDOW);
  std::free(list_reply);
  if (!clients) return std::nullopt;  // no window manager keeps the list
  return cache_.owners(*clients, [&k](const std::vector<uint32_t>& windows) {
    // Every request first, then every reply: one round trip for all new windows.
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (uint32_t w : windows) cookies.push_back(xcb_get_property(k.c, 0, w, k.wm_pid, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<uint32_t> pids;
    pids.reserve(windows.size());
    for (auto cookie : cookies) {
      // A window closed meanwhile answers with an error, taken here so none queue up.
      xcb_generic_error_t* error = nullptr;
      xcb_get_property_reply_t* reply = xcb_get_property_reply(k.c, cookie, &error);
      std::free(error);
      const auto words = property_words(value_of(reply), XCB_ATOM_CARDINAL);
      std::free(reply);
      // A window without a pid gets 0, so pids stay aligned with windows by index.
      pids.push_back(words && !words->empty() ? words->front() : 0);
    }
    return pids;
  });
}

}  // namespace mardelion::platform
