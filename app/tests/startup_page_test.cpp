// The Démarrage page, headless, over autostart folders of the test: rows stay where the
// pointer rests when a switch reloads the list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "pages/dispatch.hpp"
#include "pages/system/startup_page.hpp"
#include "processes_page_fixture.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace mardelion::testing {
namespace {

struct StartupPageFixture : PageFixture {
  FixtureTree tree;
  EnvOverride home{"XDG_CONFIG_HOME", tree.path("config").string()};
  EnvOverride dirs{"XDG_CONFIG_DIRS", tree.path("xdg").string()};
  EnvOverride desktop{"XDG_CURRENT_DESKTOP", "TEST"};
  PageStates pages;

  StartupPageFixture() {
    state.snapshot = snapshot_of({});
    state.page = Page::Startup;
  }
  void machine(const std::string& id, const std::string& name) {
    tree.write("xdg/autostart/" + id, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true " + id + "\n");
  }
  void draw() { harness.frame([&] { show_current_page(pages, state, nullptr); }); }
  void click(ImVec2 at) { harness.click(at, [&] { show_current_page(pages, state, nullptr); }); }
  // Frames, with the pointer left where it is, until the header counts `count` or time runs out.
  void draw_until(std::string_view count) {
    for (int i = 0; i < 500 && harness.find_text(count) == nullptr; ++i) {
      draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(harness.find_text(count), nullptr) << count;
  }
  // What the clicks posted, failures marked.
  std::vector<std::string> posted() {
    std::vector<std::string> texts;
    for (const auto& r : take_results()) texts.push_back(r.success ? r.text : "Échec : " + r.text);
    return texts;
  }
  // The name drawn on the row at height y.
  std::string name_at(float y) const {
    for (const auto& t : harness.texts())
      if (t.color == theme::kText.u32() && t.min.y - 8 <= y && y <= t.max.y + 8 && t.text != "Applications de démarrage")
        return t.text;
    return {};
  }
  // The switch of the row whose name is drawn as `name`.
  ImVec2 switch_of(std::string_view name) const {
    const DrawnText* row = harness.find_text(name);
    EXPECT_NE(row, nullptr) << name;
    if (!row) return ImVec2(-100, -100);
    return ImVec2(where("ACTIVÉ").x - ImGui::CalcTextSize("ACTIVÉ").x / 2 + 10, (row->min.y + row->max.y) / 2);
  }
};

// Seen: after switching one entry, the reload sorted it among the switched-off ones and the
// second click at the same place switched another entry.
TEST(StartupPage, ReloadAfterASwitchMovesNoRowUnderTheRestingPointer) {
  StartupPageFixture f;
  f.machine("agent.desktop", "Agent");
  f.machine("bureau.desktop", "Bureau");
  f.machine("carnet.desktop", "Carnet");
  f.draw_until("3 activées sur 3");
  const ImVec2 first = f.switch_of("Agent");

  f.click(first);
  EXPECT_EQ(f.posted(), std::vector<std::string>{"Agent désactivé"});
  f.draw_until("2 activées sur 3");
  EXPECT_EQ(f.name_at(first.y), "Agent");

  f.click(first);  // the same place again: the same entry
  EXPECT_EQ(f.posted(), std::vector<std::string>{"Agent activé"});
  f.draw_until("3 activées sur 3");
  f.click(first);
  EXPECT_EQ(f.posted(), std::vector<std::string>{"Agent désactivé"});
  f.draw_until("2 activées sur 3");
  EXPECT_EQ(f.name_at(first.y), "Agent");

  // Away from the table, the rows take their sorted places: enabled first, Agent last.
  f.harness.move_mouse(f.where("Applications de démarrage"));
  f.draw();
  EXPECT_EQ(f.name_at(first.y), "Bureau");
  // A header click sorts at once, the pointer on the table or not: "ACTIVÉ" ascending puts
  // the switched-off entry first.
  f.click(f.where("ACTIVÉ"));
  EXPECT_EQ(f.name_at(first.y), "Agent");
}

// Seen: the command's hover text, under the pointer, covered the next row's switch.
TEST(StartupPage, TheCommandsHoverTextCoversNoSwitch) {
  StartupPageFixture f;
  f.machine("agent.desktop", "Agent");
  f.machine("bureau.desktop", "Bureau");
  f.tree.write("xdg/autostart/carnet.desktop",
               "[Desktop Entry]\nType=Application\nName=Carnet\nExec=/bin/true --un-programme-au-nom-long --avec "
               "--beaucoup --d-options --qui --font --une --commande --bien --plus --large --que --sa --colonne\n");
  f.draw_until("3 activées sur 3");
  const DrawnText* agent = f.harness.find_text("Agent");
  ASSERT_NE(agent, nullptr);
  const float switch_left = f.switch_of("Agent").x - 10;
  // The pointer on each row's command, near the switches.
  for (const char* name : {"Agent", "Bureau", "Carnet"}) {
    const DrawnText* row = f.harness.find_text(name);
    ASSERT_NE(row, nullptr);
    f.harness.move_mouse(ImVec2(switch_left - 30, (row->min.y + row->max.y) / 2));
    f.harness.frames(3, [&] { show_current_page(f.pages, f.state, nullptr); });
    const DrawnText* hover = nullptr;
    for (const auto& t : f.harness.texts())
      if (t.text.starts_with("/") && std::abs(t.size - theme::kBodyTextSize) < 0.01f) hover = &t;
    ASSERT_NE(hover, nullptr) << name;
    EXPECT_LT(hover->max.x + ImGui::GetStyle().WindowPadding.x, switch_left) << name << ": over the switches";
    EXPECT_GT(hover->min.y, row->max.y) << name << ": over its own row";
  }

  // Seen: with the switches scrolled out of a narrow window, the hover text ran past its edge.
  const float narrow = 420;
  ImGui::GetIO().DisplaySize = ImVec2(narrow, 600);
  f.harness.move_mouse(ImVec2(narrow - 5, 5));
  f.harness.frames(2, [&] { show_current_page(f.pages, f.state, nullptr); });
  const DrawnText* carnet = f.harness.find_text("Carnet");
  ASSERT_NE(carnet, nullptr);
  f.harness.move_mouse(ImVec2(carnet->min.x + 4, (carnet->min.y + carnet->max.y) / 2));
  f.harness.frames(3, [&] { show_current_page(f.pages, f.state, nullptr); });
  const DrawnText* hover = nullptr;
  for (const auto& t : f.harness.texts())
    if (t.text.starts_with("/bin/true --un-programme") && std::abs(t.size - theme::kBodyTextSize) < 0.01f) hover = &t;
  ASSERT_NE(hover, nullptr);
  EXPECT_GE(hover->min.x, 0);
  EXPECT_LE(hover->max.x, narrow);
}

}  // namespace
}  // namespace mardelion::testing
