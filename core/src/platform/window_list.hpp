#pragma once
// Which processes own a top-level window: the X display's client list (_NET_CLIENT_LIST on the
// root window, kept by the window manager) and each client's _NET_WM_PID, on a connection of
// the caller's own. Without a display, or when no window manager publishes the list, there is
// no answer at all, which differs from "no process has a window".
//
//   DisplayWindows windows;              // on the thread that will ask; connects when DISPLAY is set
//   auto pids = windows.owner_pids();    // once per tick; none without a list

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mardelion::platform {

// One property reply as the X server sends it: its type, item format (8, 16 or 32 bits) and
// `length` items of `data`.
struct PropertyValue {
  uint32_t type = 0;
  uint8_t format = 0;
  const void* data = nullptr;
  uint32_t length = 0;
};

// The 32-bit items of a property of `expected_type`; none when the property is missing or of
// another type or format.
std::optional<std::vector<uint32_t>> property_words(const PropertyValue& value, uint32_t expected_type);

// The PID of each window, asked of the server once per window for the window's life.
class WindowPidCache {
 public:
  // The PIDs (each once, in the order of `clients`) owning `clients`. `lookup` is called at most
  // once, with the windows never seen before, and gives one PID per window (0: none known).
  using Lookup = std::function<std::vector<uint32_t>(const std::vector<uint32_t>& windows)>;
  std::vector<uint32_t> owners(const std::vector<uint32_t>& clients, const Lookup& lookup);

 private:
  std::unordered_map<uint32_t, uint32_t> pid_of_;
};

class DisplayWindows {
 public:
  // The display named `display`, or $DISPLAY when empty; not connected when there is none.
  explicit DisplayWindows(std::string display = {});
  ~DisplayWindows();
  DisplayWindows(const DisplayWindows&) = delete;
  DisplayWindows& operator=(const DisplayWindows&) = delete;

  // The PIDs owning a window of the client list; none without a display, a window manager's
  // list or a working connection (a lost connection is tried again every 30 s).
  std::optional<std::vector<uint32_t>> owner_pids();

  // Whether the last owner_pids reached the display's server: without a list, it tells a
  // display whose window manager keeps none from no display at all.
  bool display_reached() const { return reached_; }

 private:
  struct Connection;
  std::string display_;
  std::unique_ptr<Connection> connection_;
  uint64_t last_attempt_ns_ = 0;
  bool attempted_ = false;
  bool reached_ = false;
  WindowPidCache cache_;
};

}  // namespace mardelion::platform
