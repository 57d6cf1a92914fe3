/*
 * Shows a tray icon over the session bus through the StatusNotifierItem and dbusmenu interfaces. A
 * background thread owns the connection. It exports the item and menu objects, requests a
 * well-known name and registers with the watcher. It then loops: it handles incoming calls, emits
 * NewToolTip when set_tooltip flagged a change, and polls the bus descriptor together with an
 * eventfd that other threads write to wake it. mutex_ guards the tooltip text, its change flag and
 * settled_, while registered_ and stop_ are atomics. Menu and activate callbacks run on that
 * thread inside sd_bus_process.
 */
#include "platform/status_notifier.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/system_bus.hpp"

namespace mardelion::platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Two seconds, in microseconds, for the blocking registration call.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

class SdBusNotifier final : public StatusNotifier {
 public:
  // options_ is declared before pixmap_ and tooltip_, so both can be initialised from it.
  explicit SdBusNotifier(StatusNotifierOptions options)
      : options_(std::move(options)),
        pixmap_(argb_network_order(options_.icon_rgba)),
        tooltip_(options_.title),
        wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without an eventfd no thread starts and nothing calls settle, so the wait below runs its
    // full 2 s and available() stays false.
    if (wake_fd_ >= 0) thread_ = std::thread([this] { run(); });
    // A start "in the notification area" needs to know whether the icon exists: wait for the
    // first registration attempt, briefly.
    std::unique_lock lock(mutex_);
    // The predicate covers a thread that settled before this wait began.
    settled_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return settled_; });
  }

  ~SdBusNotifier() override {
    // Setting stop_ and then writing the eventfd makes a blocked poll return, so the loop sees the
    // flag. The join comes before the close because the thread polls wake_fd_.
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  bool available() const override { return registered_.load(); }

  void set_tooltip(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      // Same text returns without waking the thread, so no NewToolTip is sent.
      if (tooltip_ == text) return;
      tooltip_ = text;
      tooltip_changed_ = true;
    }
    wake();
  }

 private:
  void wake() {
    const uint64_t one = 1;
    // Each write adds 1 to the eventfd counter, and any nonzero count wakes the poll, so a failed
    // write is ignored.
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }

  std::string tooltip() const {
    // Copied under the lock because set_tooltip can run on another thread while the icon thread
    // answers a ToolTip query.
    std::lock_guard lock(mutex_);
    return tooltip_;
  }

  void settle() {
    {
      std::lock_guard lock(mutex_);
      settled_ = true;
    }
    settled_cv_.notify_all();
  }

  void run();
  bool export_objects(sd_bus* bus);
  void register_with_watcher(sd_bus* bus);

  // ---- org.kde.StatusNotifierItem -------------------------------------------------------------
  static int get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                      sd_bus_error*) {
    auto* me = static_cast<SdBusNotifier*>(self);
    const std::string_view name(property);
    std::string value;
    // One getter serves the four string properties by checking the property name; any other name
    // yields an empty string.
    if (name == "Category") value = "ApplicationStatus";
    else if (name == "Id") value = me->options_.id;
    else if (name == "Title") value = me->options_.title;
    else if (name == "Status") value = "Active";
    return sd_bus_message_append(reply, "s", value.c_str());
  }
  static int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }
  static int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
  }
  static int get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
  }
  static int get_no_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  static int append_pixmaps(sd_bus_message* m, const SdBusNotifier& me) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (r < 0) return r;
    // One square icon_size by icon_size entry when there is an image, otherwise an empty array.
    if (me.options_.icon_size > 0 && !me.pixmap_.empty()) {
      if ((r = sd_bus_message_open_container(m, 'r', "iiay")) < 0) return r;
      if ((r = sd_bus_message_append(m, "ii", me.options_.icon_size, me.options_.icon_size)) < 0) return r;
      if ((r = sd_bus_message_append_array(m, 'y', me.pixmap_.data(), me.pixmap_.size())) < 0) return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
    return sd_bus_message_close_container(m);
  }
  static int get_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                        sd_bus_error*) {
    return append_pixmaps(reply, *static_cast<SdBusNotifier*>(self));
  }
  static int get_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                         sd_bus_error*) {
    auto* me = static_cast<SdBusNotifier*>(self);
    // Struct order: empty icon name, the same pixmaps as IconPixmap, the title, then the current
    // tooltip text.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
    if ((r = append_pixmaps(reply, *me)) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ss", me->options_.title.c_str(), me->tooltip().c_str())) < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  static int method_activate(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<SdBusNotifier*>(self);
    // Runs on the icon thread, so a slow callback holds up all bus handling.
    if (me->options_.activate) me->options_.activate();
    return sd_bus_reply_method_return(m, "");
  }
  static int method_ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  // ---- com.canonical.dbusmenu ---------------------------------------------------------------
  static int append_item_properties(sd_bus_message* m, const SdBusNotifier& me, int id) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Id 0 is the root and only declares a submenu. Ids 1..N map to menu[id - 1]: with two
    // entries, id 2 reads menu[1]. Any other id gets an empty dictionary.
    if (id == 0) {
      r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
    } else if (id > 0 && static_cast<size_t>(id) <= me.options_.menu.size()) {
      r = sd_bus_message_append(m, "{sv}", "label", "s", me.options_.menu[static_cast<size_t>(id) - 1].first.c_str());
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "enabled", "b", 1);
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "visible", "b", 1);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
  }
  static int append_layout_item(sd_bus_message* m, const SdBusNotifier& me, int id, bool with_children) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(m, "i", id)) < 0) return r;
    if ((r = append_item_properties(m, me, id)) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
    // Children are listed only for the root, each wrapped in a variant. The recursive call passes
    // false, so the layout is one level deep.
    if (id == 0 && with_children) {
      for (size_t i = 1; i <= me.options_.menu.size(); ++i) {
        if ((r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return r;
        if ((r = append_layout_item(m, me, static_cast<int>(i), false)) < 0) return r;
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
      }
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_close_container(m);
  }
  static int method_get_layout(sd_bus_message* m, void* self, sd_bus_error* error) {
    auto* me = static_cast<SdBusNotifier*>(self);
    int32_t parent = 0, depth = 0;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    // Accepts parent ids 0..N. Depth 0 omits children, and any other depth, including -1, includes
    // them. The requested property names are never read.
    if (parent < 0 || static_cast<size_t>(parent) > me->options_.menu.size()) {
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown menu entry");
    }
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    // The layout revision is always 1.
    r = sd_bus_message_append(reply, "u", 1u);
    if (r >= 0) r = append_layout_item(reply, *me, parent, depth != 0);
    // The reply is sent here on the message's own bus and then dropped; any error on the way frees
    // it unsent.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int method_get_group_properties(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<SdBusNotifier*>(self);
    const int32_t* ids = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    // The array length comes back in bytes, hence the division by sizeof(int32_t). Each id gets
    // its full property set, whatever names were asked for.
    for (size_t i = 0; r >= 0 && i < size / sizeof(int32_t); ++i) {
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", ids[i]);
      if (r >= 0) r = append_item_properties(reply, *me, ids[i]);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int method_get_property(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<SdBusNotifier*>(self);
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    // Only "label" for ids 1..N has a value; everything else replies with an empty string in the
    // variant.
    const std::string label = (id > 0 && static_cast<size_t>(id) <= me->options_.menu.size() && std::string_view(name) == "label")
                                  ? me->options_.menu[static_cast<size_t>(id) - 1].first
                                  : std::string();
    return sd_bus_reply_method_return(m, "v", "s", label.c_str());
  }
  void menu_event(int32_t id, std::string_view event) {
    // Only "clicked" on ids 1..N does anything: id 1 runs menu[0].second.
    if (event != "clicked" || id <= 0 || static_cast<size_t>(id) > options_.menu.size()) return;
    const auto& action = options_.menu[static_cast<size_t>(id) - 1].second;
    if (action) action();
  }
  static int method_event(sd_bus_message* m, void* self, sd_bus_error*) {
    int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    static_cast<SdBusNotifier*>(self)->menu_event(id, event);
    return sd_bus_reply_method_return(m, "");
  }
  static int method_event_group(sd_bus_message* m, void* self, sd_bus_error*) {
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      int32_t id = 0;
      const char* event = nullptr;
      if ((r = sd_bus_message_read(m, "is", &id, &event)) < 0) return r;
      // The event name is copied and the data variant and timestamp are skipped before the struct
      // is left. The action then runs from the copy.
      const std::string copy = event ? event : "";
      if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      static_cast<SdBusNotifier*>(self)->menu_event(id, copy);
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    // Replies with an empty list of ids not found.
    r = sd_bus_message_append(reply, "ai", 0);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int method_about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
    // Replies false; the menu never changes.
    return sd_bus_reply_method_return(m, "b", 0);
  }
  static int method_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }
  static int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3u);
  }
  static int get_menu_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    // TextDirection answers "ltr" and Status answers "normal".
    return sd_bus_message_append(reply, "s", std::string_view(property) == "TextDirection" ? "ltr" : "normal");
  }
  static int get_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                            sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 0);
  }

  static int on_name_owner_changed(sd_bus_message* m, void* self, sd_bus_error*) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // The match receives every NameOwnerChanged on the bus, so all names except the watcher's are
    // ignored.
    if (std::string_view(name) != kWatcherName) return 0;
    auto* me = static_cast<SdBusNotifier*>(self);
    // A desktop restarted its watcher: the new one knows nothing of us yet.
    if (new_owner && *new_owner) me->register_due_ = true;
    else me->registered_.store(false);
    return 0;
  }

  static const sd_bus_vtable* item_vtable() {
    // Only ToolTip emits invalidation. Every other property is constant, so it is fetched once per
    // host.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconName", "s", get_menu_text_empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("OverlayIconName", "s", get_menu_text_empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionIconName", "s", get_menu_text_empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionMovieName", "s", get_menu_text_empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tooltip, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
        SD_BUS_PROPERTY("ItemIsMenu", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Menu", "o", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("Activate", "ii", "", method_activate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", method_ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ContextMenu", "ii", "", method_ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Scroll", "is", "", method_ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }
  static int get_menu_text_empty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                 sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "");
  }
  static const sd_bus_vtable* menu_vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", get_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", method_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", method_get_group_properties,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetProperty", "is", "v", method_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Event", "isvu", "", method_event, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", method_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("AboutToShow", "i", "b", method_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", method_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }

  StatusNotifierOptions options_;
  std::vector<uint8_t> pixmap_;
  mutable std::mutex mutex_;
  std::string tooltip_;
  bool tooltip_changed_ = false;
  bool settled_ = false;
  std::condition_variable settled_cv_;
  // Empty when the well-known name could not be taken; registration then uses the unique
  // connection name.
  std::string service_name_;
  // Starts true, so the first pass of the loop registers.
  bool register_due_ = true;  // icon thread only
  std::atomic<bool> registered_{false};
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;
  std::thread thread_;
};

void SdBusNotifier::run() {
  // No session bus: the icon stays unavailable for the whole run.
  Result<Bus> connection = Bus::user();
  // settle is still called so the constructor stops waiting at once.
  if (!connection) {
    settle();
    return;
  }
  sd_bus* bus = connection->get();
  // The watch on new watchers goes before the connection, which flushes and closes when it goes.
  std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> owner_match(nullptr, sd_bus_slot_unref);
  // If exporting fails, the loop is skipped and the icon stays unavailable.
  if (export_objects(bus)) {
    sd_bus_slot* match = nullptr;
    (void)sd_bus_match_signal(bus, &match, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameOwnerChanged", on_name_owner_changed, this);
    owner_match.reset(match);
    while (!stop_.load()) {
      // Registration comes first in the loop so settle marks the end of the first attempt,
      // whatever its result.
      if (register_due_) {
        register_due_ = false;
        register_with_watcher(bus);
        settle();
      }
      bool emit_tooltip = false;
      {
        std::lock_guard lock(mutex_);
        // Reads and clears the change flag in one locked step, so a change made during the emit is
        // kept for the next pass.
        std::swap(emit_tooltip, tooltip_changed_);
      }
      if (emit_tooltip) (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) break;  // the bus went away
      // A positive count means more may be queued, so the loop processes again before polling.
      if (processed > 0) continue;
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_fd_, POLLIN, 0}};
      uint64_t timeout_usec = UINT64_MAX;
      (void)sd_bus_get_timeout(bus, &timeout_usec);
      // sd-bus gives an absolute CLOCK_MONOTONIC deadline in microseconds.
      int timeout_ms = -1;
      if (timeout_usec != UINT64_MAX) {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
        // The +1 rounds up so poll does not wake just short of the deadline. The 1000 ms cap
        // re-checks stop_ at least once a second. For a deadline of 1'000'500 µs at now 1'000'000
        // µs, (500 / 1000) + 1 gives 1 ms; a deadline already passed gives 0.
        timeout_ms = timeout_usec > now ? static_cast<int>(std::min<uint64_t>((timeout_usec - now) / 1000 + 1, 1000)) : 0;
      }
      if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        // Reading the eventfd resets its counter to zero, so the next poll blocks again.
        uint64_t drained = 0;
        (void)!::read(wake_fd_, &drained, sizeof drained);
      }
    }
  }
  // Runs on every exit path, including a failed export, so the constructor is never left waiting.
  settle();
  registered_.store(false);
  owner_match.reset();
  if (!service_name_.empty()) (void)sd_bus_release_name(bus, service_name_.c_str());
}

bool SdBusNotifier::export_objects(sd_bus* bus) {
  if (sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, item_vtable(), this) < 0) return false;
  if (sd_bus_add_object_vtable(bus, nullptr, kMenuPath, kMenuInterface, menu_vtable(), this) < 0) return false;
  // The name is built from the process id with a fixed suffix of 1.
  service_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // A failed name request is not fatal; only a failed export returns false.
  if (sd_bus_request_name(bus, service_name_.c_str(), 0) < 0) service_name_.clear();
  return true;
}

void SdBusNotifier::register_with_watcher(sd_bus* bus) {
  const char* unique = nullptr;
  (void)sd_bus_get_unique_name(bus, &unique);
  const std::string service = !service_name_.empty() ? service_name_ : (unique ? unique : "");
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // A blocking call of up to 2 s on the icon thread. registered_ is true only if the watcher
  // replied without error.
  bool ok = sd_bus_message_new_method_call(bus, &call, kWatcherName, kWatcherPath, kWatcherName,
                                           "RegisterStatusNotifierItem") >= 0 &&
            sd_bus_message_append(call, "s", service.c_str()) >= 0 &&
            sd_bus_call(bus, call, kCallTimeoutUsec, &error, &reply) >= 0;
  registered_.store(ok);
  sd_bus_error_free(&error);
  // sd_bus_message_unref accepts null, so these are fine on every failure path.
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
}

}  // namespace

std::unique_ptr<StatusNotifier> start_status_notifier(StatusNotifierOptions options) {
  // The constructor can block for up to two seconds while the first registration is attempted.
  return std::make_unique<SdBusNotifier>(std::move(options));
}

std::vector<uint8_t> argb_network_order(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> argb(rgba.size() / 4 * 4);
  // Moves alpha to the front of each pixel: R 10, G 20, B 30, A 255 becomes 255, 10, 20, 30.
  // Trailing bytes short of a full pixel are dropped, so 10 input bytes give 8.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

}  // namespace mardelion::platform
