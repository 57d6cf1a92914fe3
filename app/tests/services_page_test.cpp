// The Services page's toolbar, headless: it acts on the selected service only while a listed
// row shows it.
#include <gtest/gtest.h>

#include <chrono>

#include "pages/dispatch.hpp"
#include "pages/system/services_page.hpp"
#include "private_bus.hpp"
#include "processes_page_fixture.hpp"

namespace mardelion::testing {
namespace {

uint32_t alpha(const DrawnText* t) { return t ? (t->color >> IM_COL32_A_SHIFT) & 0xFF : 0; }

struct ServicesFixture : PageFixture {
  PageStates pages;
  // A system bus that is not there: an action that runs reports it at once.
  FixtureTree nowhere;
  BusAddress address{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.path("absent").string()};

  ServicesFixture() {
    state.snapshot = snapshot_of({});
    state.page = Page::Services;
    const std::vector<ServiceInfo> list = {
        {"rsyslog.service", "System Logging Service", "system.slice", "Automatique", 500, kServiceRunning},
        {"ssh.service", "OpenBSD Secure Shell server", "system.slice", "Automatique", 640, kServiceRunning},
    };
    put_list(pages.services_loader, ServicesOutcome(list));
  }
  void draw() { harness.frame([&] { show_current_page(pages, state, nullptr); }); }
  void click(std::string_view text) { harness.click(where(text), [&] { show_current_page(pages, state, nullptr); }); }
};

// Seen: "En cours" and the search "ssh" listed ssh.service alone while rsyslog.service stayed
// selected, and "Arrêter" stopped rsyslog.service.
TEST(ServicesToolbar, ActsOnlyOnASelectedServiceThatIsListed) {
  ServicesFixture f;
  f.draw();
  f.click("rsyslog.service");
  ASSERT_EQ(f.pages.services_selected, "rsyslog.service");
  f.draw();
  EXPECT_EQ(alpha(f.harness.find_text("Arrêter")), 255u);

  f.click("En cours");
  f.pages.services_query = "ssh";
  f.draw();
  ASSERT_EQ(f.harness.find_text("rsyslog.service"), nullptr);
  EXPECT_EQ(f.pages.services_selected, "rsyslog.service");  // kept for when it shows again
  for (const char* button : {"Arrêter", "Redémarrer", "Démarrer"})
    EXPECT_LT(alpha(f.harness.find_text(button)), 255u) << button;
  f.click("Arrêter");
  f.click("Redémarrer");
  EXPECT_TRUE(f.pages.services_loader.last_load.has_value());  // no action asked for a reload
  EXPECT_TRUE(results_within(f, std::chrono::seconds(1)).empty());

  // Shown again, it is acted on (here the action fails for want of a bus).
  f.pages.services_query.clear();
  f.click("Tous");
  hold_loader(f.pages.services_loader);
  f.draw();
  EXPECT_EQ(alpha(f.harness.find_text("Arrêter")), 255u);
  f.click("Arrêter");
  EXPECT_FALSE(f.pages.services_loader.last_load.has_value());
  const auto results = results_within(f, std::chrono::seconds(5));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success);
}

}  // namespace
}  // namespace mardelion::testing
