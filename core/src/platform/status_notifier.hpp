#pragma once
// An icon in the desktop's notification area: a StatusNotifierItem with a two-entry menu on
// the session bus, registered with the desktop's StatusNotifierWatcher and registered again
// whenever a new watcher appears. Without a session bus or a watcher the icon is simply
// unavailable. The bus is served by a thread of the icon's own, joined when it is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mardelion::platform {

struct StatusNotifierOptions {
  std::string id;     // stable identifier of the application
  std::string title;  // the item's title and the first tooltip
  int icon_size = 0;  // square
  std::vector<uint8_t> icon_rgba;  // icon_size × icon_size × 4 bytes, rows from the top
  // Menu entries in order; each calls its action (on the icon's thread).
  std::vector<std::pair<std::string, std::function<void()>>> menu;
  std::function<void()> activate;  // a primary click on the icon
};

class StatusNotifier {
 public:
  virtual ~StatusNotifier() = default;
  // Registered with a watcher right now.
  virtual bool available() const = 0;
  // Any thread; the desktop is told of the new text.
  virtual void set_tooltip(const std::string& text) = 0;
};

// Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's bus). Returns an
// icon object even when no bus or watcher exists: it is then unavailable, and becomes
// available when a watcher appears later on a bus it reached.
std::unique_ptr<StatusNotifier> start_status_notifier(StatusNotifierOptions options);

// ARGB32 in network byte order, as the item's IconPixmap carries it.
std::vector<uint8_t> argb_network_order(const std::vector<uint8_t>& rgba);

}  // namespace mardelion::platform
