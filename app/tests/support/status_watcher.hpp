#pragma once
// The desktop's side of the notification area, for tests: a StatusNotifierWatcher that records
// the items registering with it, and the reads a desktop makes of an item.

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mardelion::testing {

// Opens a client connection to the address. If any step fails, it returns null and leaves nothing
// allocated.
inline sd_bus* connect_to(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// The desktop's side: owns the watcher name and records every item that registers.
class TestWatcher {
 public:
  explicit TestWatcher(const std::string& address) : bus_(connect_to(address)) {
    // The static table is shared by every instance; the `this` passed as userdata tells
    // on_register which watcher to fill.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // Without a connection no thread starts, and items() stays empty.
    if (!bus_) return;
    sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vtable, this);
    sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        // Handles messages while any are pending, then waits up to 20 ms (the timeout is in
        // microseconds), so stop_ is noticed within that time.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~TestWatcher() {
    // The flag is set and the thread joined before the close, so the thread never uses a freed
    // connection.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  // Runs on the watcher thread; the lock guards items_ against items() called from the test
  // thread. A message without a string argument is rejected with -EINVAL.
  static int on_register(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
    auto* me = static_cast<TestWatcher*>(self);
    {
      std::lock_guard lock(me->mutex_);
      me->items_.emplace_back(service);
    }
    return sd_bus_reply_method_return(m, "");
  }

  sd_bus* bus_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
  std::thread thread_;
};

// Returns the property's string, or an empty string when the read fails. The value and the error
// are freed on both paths.
inline std::string string_property(sd_bus* bus, const std::string& service, const char* path, const char* interface,
                            const char* name) {
  char* value = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string text;
  if (sd_bus_get_property_string(bus, service.c_str(), path, interface, name, &error, &value) >= 0) text = value;
  std::free(value);
  sd_bus_error_free(&error);
  return text;
}

// The labels of the menu's entries, as a desktop reads them to draw the menu.
inline std::vector<std::pair<int32_t, std::string>> menu_labels(sd_bus* bus, const std::string& service) {
  std::vector<std::pair<int32_t, std::string>> labels;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Asks for the whole tree from the root: parent 0, depth -1, all properties. A failed call gives
  // an empty list.
  if (sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply,
                         "iias", 0, -1, 0) < 0) {
    sd_bus_error_free(&error);
    return labels;
  }
  uint32_t revision = 0;
  int32_t root = 0;
  sd_bus_message_read(reply, "u", &revision);
  // Enters the root's (id, properties, children) struct, skips the root's own properties, and
  // walks its children, each wrapped in a variant. Only the first level is read.
  sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
  sd_bus_message_read(reply, "i", &root);
  sd_bus_message_skip(reply, "a{sv}");
  sd_bus_message_enter_container(reply, 'a', "v");
  while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    int32_t id = 0;
    sd_bus_message_read(reply, "i", &id);
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    // An entry with no "label" key keeps an empty label.
    std::string label;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(reply, "s", &key);
      if (std::string_view(key) == "label") {
        const char* text = nullptr;
        sd_bus_message_read(reply, "v", "s", &text);
        label = text;
      } else {
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
    // Leaves the properties array and skips this entry's children. It then leaves the struct and
    // the variant, in the reverse of the order they were entered.
    sd_bus_message_exit_container(reply);
    sd_bus_message_skip(reply, "av");
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
    labels.emplace_back(id, label);
  }
  sd_bus_message_unref(reply);
  return labels;
}


}  // namespace mardelion::testing
