// The notification-area icon as a desktop sees it, on a private session bus with a small
// StatusNotifierWatcher of the test's own: the item registers, shows its title, icon, tooltip
// and menu, reaches the program on activation and "Quitter", and registers again with a new
// watcher.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/actions_spawned_child.hpp"
#include "integration/tray.hpp"
#include "platform/status_notifier.hpp"
#include "support/imgui_harness.hpp"
#include "private_bus.hpp"
#include "support/status_watcher.hpp"

namespace mardelion {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

using testing::connect_to;
using testing::menu_labels;
using testing::string_property;
using testing::TestWatcher;

// The steps run in a fixed order: a private bus, the session address pointed at it, a watcher on
// that bus, and only then the tray, so the item has somewhere to register. One connected tray is
// checked from the outside for its properties, its tooltip, its menu, its two actions and
// re-registering with a new watcher.
TEST(Tray, ADesktopSeesTheItemItsMenuAndReachesTheProgram) {
  testing::PrivateBus session;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  auto watcher = std::make_unique<TestWatcher>(session.address());
  testing::ImGuiHarness harness;
  // Shared flags the item sets when it is activated and when the quit entry is clicked; the test
  // reads them right after each D-Bus call returns.
  auto show = std::make_shared<std::atomic<bool>>(false);
  auto quit = std::make_shared<std::atomic<bool>>(false);
  auto icon = start_tray(show, quit, harness.ui_ptr());
  const TrayHooks hooks = tray_hooks(icon);
  // Registration does not finish inside start_tray, so the test polls until the hooks report the
  // item as available.
  ASSERT_TRUE(eventually([&] { return hooks.available(); }));
  // Exactly one item is registered with the watcher, and its service name is the destination of
  // every later call made by the desktop connection.
  ASSERT_EQ(watcher->items().size(), 1u);
  const std::string service = watcher->items()[0];

  // A second, separate connection plays the desktop, so properties and methods go over the bus
  // exactly as a panel would send them.
  sd_bus* desktop = connect_to(session.address());
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(string_property(desktop, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"),
            "Mardelion");
  EXPECT_EQ(string_property(desktop, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status"),
            "Active");

  // The 32 × 32 icon, ARGB in network order.
  sd_bus_message* pixmap = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The a(iiay) signature is an array of (width, height, bytes) entries, and only the first entry
  // is read below.
  ASSERT_GE(sd_bus_get_property(desktop, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "IconPixmap", &error, &pixmap, "a(iiay)"),
            0);
  int32_t width = 0, height = 0;
  const void* bytes = nullptr;
  size_t size = 0;
  // The reader goes into the array first and then into the first struct, which must happen before
  // its fields can be read.
  sd_bus_message_enter_container(pixmap, 'a', "(iiay)");
  sd_bus_message_enter_container(pixmap, 'r', "iiay");
  sd_bus_message_read(pixmap, "ii", &width, &height);
  // The returned bytes point into the message itself, so size is checked before the message is
  // released.
  sd_bus_message_read_array(pixmap, 'y', &bytes, &size);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  // 32 × 32 pixels at 4 bytes each gives 4096 bytes.
  EXPECT_EQ(size, 32u * 32u * 4u);
  sd_bus_message_unref(pixmap);

  // The tooltip the frame logic sets.
  hooks.set_tooltip("Mardelion · CPU 12 % · RAM 40 %");
  // The new tooltip can reach the bus later than set_tooltip returns, so the test polls until the
  // text appears.
  EXPECT_TRUE(eventually([&] {
    sd_bus_message* tip = nullptr;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    std::string body;
    // The ToolTip struct holds an icon name, icon pixmaps, a title and a text; only the text is
    // compared.
    if (sd_bus_get_property(desktop, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                            &e, &tip, "(sa(iiay)ss)") >= 0) {
      const char *icon_name = nullptr, *title = nullptr, *text = nullptr;
      sd_bus_message_enter_container(tip, 'r', "sa(iiay)ss");
      sd_bus_message_read(tip, "s", &icon_name);
      // The pixmap array is skipped so the reader is placed on the title and text strings.
      sd_bus_message_skip(tip, "a(iiay)");
      sd_bus_message_read(tip, "ss", &title, &text);
      body = text ? text : "";
    }
    // The message and error are released on every attempt, including failed ones, so that repeated
    // polls do not pile them up.
    sd_bus_message_unref(tip);
    sd_bus_error_free(&e);
    return body == "Mardelion · CPU 12 % · RAM 40 %";
  }));

  // Each entry pairs a menu item id with its label; the id of the second entry is what the Event
  // call below targets.
  const auto labels = menu_labels(desktop, service);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].second, "Ouvrir Mardelion");
  EXPECT_EQ(labels[1].second, "Quitter");

  // A click on the icon opens the window; "Quitter" asks for the end.
  ASSERT_GE(sd_bus_call_method(desktop, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               "Activate", &error, nullptr, "ii", 0, 0),
            0);
  // Activate is a blocking call, so this check relies on the item setting the flag before it
  // replies.
  EXPECT_TRUE(show->load());
  EXPECT_FALSE(quit->load());
  EXPECT_TRUE(harness.ui().take_repaint_now());
  // The dbusmenu Event arguments are the item id, the event name, a variant (here an empty string)
  // and a timestamp of 0.
  ASSERT_GE(sd_bus_call_method(desktop, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error,
                               nullptr, "isvu", labels[1].first, "clicked", "s", "", 0u),
            0);
  EXPECT_TRUE(quit->load());

  // The desktop's watcher restarts: the item registers with the new one.
  watcher.reset();
  // Destroying the watcher releases its bus name, and the item must notice this and stop reporting
  // itself as available.
  EXPECT_TRUE(eventually([&] { return !hooks.available(); }));
  watcher = std::make_unique<TestWatcher>(session.address());
  // The new watcher lives on the same bus, and the item has to register again on its own.
  EXPECT_TRUE(eventually([&] { return hooks.available() && watcher->items().size() == 1; }));

  sd_bus_flush_close_unref(desktop);
  icon.reset();
  // The hooks were taken before icon was reset and are still queried afterwards, so once the icon
  // is gone they must report unavailable.
  EXPECT_FALSE(hooks.available());
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Covers two dead ends: first no reachable bus at all, then a working bus on which no watcher
// runs.
TEST(Tray, WithoutABusOrAWatcherTheIconIsUnavailable) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  testing::ImGuiHarness harness;
  auto icon = start_tray(std::make_shared<std::atomic<bool>>(), std::make_shared<std::atomic<bool>>(), harness.ui_ptr());
  EXPECT_FALSE(icon->available());

  // The bus is created only after the first tray has been started, so that first tray never had a
  // reachable address.
  testing::PrivateBus session;  // a bus, but no desktop watching it
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  auto lonely = start_tray(std::make_shared<std::atomic<bool>>(), std::make_shared<std::atomic<bool>>(), harness.ui_ptr());
  EXPECT_FALSE(lonely->available());
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace mardelion
