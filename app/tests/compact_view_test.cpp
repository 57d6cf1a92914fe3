// The compact view: its meters, the busiest processes and the "×" that only stores a
// confirmation, and "Agrandir" with the window level of the settings.

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "compact_view.hpp"
#include "support/imgui_harness.hpp"
#include "theme/palette.hpp"

namespace mardelion {
namespace {

// Builds a process with only its PID, name and CPU figure set. Every other field keeps
// ProcessInfo's defaults, so age is zero unless a test sets it.
ProcessInfo process(uint32_t pid, const char* name, float cpu) {
  ProcessInfo p;
  p.pid = pid;
  p.name = name;
  p.cpu = cpu;
  return p;
}

// The meters come in a fixed order: CPU, GPU, RAM and Disque at indices 0 to 3. A snapshot with no
// adapters, no memory total or no disks reads 0.
TEST(CompactMeters, FiguresFromTheSnapshot) {
  Snapshot s;
  EXPECT_EQ(compact_meters(s)[1].percent, 0.0f);  // no adapters
  EXPECT_EQ(compact_meters(s)[2].percent, 0.0f);  // no memory total
  EXPECT_EQ(compact_meters(s)[3].percent, 0.0f);  // no disks

  s.cpu.total = 42.5f;
  s.gpus.resize(2);
  s.gpus[0].usage = 12;
  s.gpus[1].usage = 30;
  s.memory.total = 800;
  s.memory.available = 200;
  s.disks.resize(2);
  s.disks[0].active = NAN;
  s.disks[1].active = 120;
  // GPU reads the busier adapter, which is 30 of 12 and 30. RAM reads used over total: (800 − 200)
  // / 800 = 75 %. Disque passes over the NaN disk and takes 120.
  const auto meters = compact_meters(s);
  EXPECT_STREQ(meters[0].label, "CPU");
  EXPECT_EQ(meters[0].percent, 42.5f);
  EXPECT_STREQ(meters[1].label, "GPU");
  EXPECT_EQ(meters[1].percent, 30.0f);
  EXPECT_STREQ(meters[2].label, "RAM");
  EXPECT_EQ(meters[2].percent, 75.0f);
  EXPECT_STREQ(meters[3].label, "Disque");
  EXPECT_EQ(meters[3].percent, 120.0f);  // shown unchanged

  // Available above the total would give (800 − 900) / 800 = −12,5 %, so the meter reads 0
  // instead.
  s.memory.available = 900;  // more than the total
  EXPECT_EQ(compact_meters(s)[2].percent, 0.0f);
}

// PID 0 is dropped despite its 90. PID 8, at 10, leads. PIDs 5 and 7, both at 3, keep their
// snapshot order. The NaN of PID 6 goes after every number.
TEST(CompactBusiest, NeverPidZeroStableAndAtMostSix) {
  Snapshot s;
  s.processes = {process(0, "Inactif", 90), process(5, "a", 3), process(6, "b", NAN), process(7, "c", 3),
                 process(8, "d", 10)};
  auto list = busiest_processes(s);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->pid, 8u);
  EXPECT_EQ(list[1]->pid, 5u);  // equal figures keep the snapshot's order
  EXPECT_EQ(list[2]->pid, 7u);
  EXPECT_EQ(list[3]->pid, 6u);

  // Ten more processes at 1 make fourteen candidates besides PID 0, but only six come back.
  for (uint32_t pid = 10; pid < 20; ++pid) s.processes.push_back(process(pid, "x", 1));
  EXPECT_EQ(busiest_processes(s).size(), 6u);
}

class CompactViewTest : public ::testing::Test {
 protected:
  CompactViewTest() {
    // mini_view draws into the harness's UI context, and the Agrandir test reads the queued window
    // commands back from that context.
    state.ctx = harness.ui_ptr();
    auto s = std::make_shared<Snapshot>();
    s->sequence = 1;
    s->cpu.total = 25;
    // PID 0 has the highest figure but must not be listed. gcc, at 40, is drawn above firefox, at
    // 12,5.
    s->processes = {process(0, "Inactif", 80), process(41, "firefox", 12.5f), process(42, "gcc", 40)};
    s->uptime = 5000;
    // An age of 1200 s against an uptime of 5000 s puts firefox's start at 3800 s, which is the
    // figure the cross stores.
    s->processes[1].age_secs = 1200;
    state.snapshot = s;
  }
  std::function<void()> draw() {
    return [this] { mini_view(state, pages); };
  }

  testing::ImGuiHarness harness{ImVec2(360, 430)};
  AppState state;
  PageStates pages;
};

TEST_F(CompactViewTest, RowsAndTheCrossStoresAConfirmationOnly) {
  harness.frame(draw());
  EXPECT_NE(harness.find_text("Mardelion"), nullptr);
  EXPECT_NE(harness.find_text("25 %"), nullptr);
  EXPECT_NE(harness.find_text("40,0 %"), nullptr);
  EXPECT_EQ(harness.find_text("Inactif"), nullptr);
  const auto* gcc = harness.find_text("gcc");
  const auto* firefox = harness.find_text("firefox");
  ASSERT_NE(gcc, nullptr);
  ASSERT_NE(firefox, nullptr);
  EXPECT_LT(gcc->min.y, firefox->min.y);

  // The "×" of the firefox row: 34 to 6 before the right edge.
  state.pending = PendingConfirm{ConfirmKind::LogOff, 3, "alice"};
  // With ImGui's default padding of 8, the right edge is 352 and the click lands at 332, at the
  // middle height of the firefox row.
  const float right = 360 - ImGui::GetStyle().WindowPadding.x;
  harness.click(ImVec2(right - 20, (firefox->min.y + firefox->max.y) / 2), draw());
  // The LogOff confirmation that was waiting is replaced by the click.
  ASSERT_TRUE(state.pending.has_value());
  EXPECT_EQ(state.pending->kind, ConfirmKind::EndTask);
  EXPECT_EQ(state.pending->target, 41u);
  EXPECT_EQ(state.pending->name, "firefox");
  // When firefox started, so a process that takes PID 41 over while the dialog is open is not
  // the one ended.
  EXPECT_EQ(state.pending->started_secs, std::optional<uint64_t>(3800));
  EXPECT_TRUE(state.mini == false);  // nothing else changed
}

TEST_F(CompactViewTest, AgrandirLeavesAndRestoresTheLevelOfTheSettings) {
  for (bool on_top : {false, true}) {
    // Each pass has to enter the compact view again, because the previous click left it.
    state.mini = true;
    state.settings.always_on_top = on_top;
    harness.frame(draw());
    const auto* button = harness.find_text("Agrandir");
    ASSERT_NE(button, nullptr);
    // Drains the commands queued while the first frame was drawn, so that only the click's
    // commands are counted below.
    harness.ui().take_commands();
    harness.click(ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2), draw());
    EXPECT_FALSE(state.mini);
    const auto commands = harness.ui().take_commands();
    // The click sends two commands, in order: a resize to 1360 wide, then the level that
    // always_on_top asks for.
    ASSERT_EQ(commands.size(), 2u);
    const auto* size = std::get_if<host::command::SetInnerSize>(&commands[0]);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->width, 1360);
    const auto* level = std::get_if<host::command::SetLevel>(&commands[1]);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->level, on_top ? host::WindowLevel::AlwaysOnTop : host::WindowLevel::Normal);
  }
}

}  // namespace
}  // namespace mardelion
