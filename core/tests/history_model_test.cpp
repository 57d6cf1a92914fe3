#include <gtest/gtest.h>

#include "engine/history_model.hpp"

namespace mardelion {
namespace {

ProcessInfo proc(uint32_t pid, std::string name, float cpu) {
  ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.cpu = cpu;
  return p;
}

TEST(HistoryRecord, StepsFollowTheElapsedTime) {
  const struct {
    double dt;
    std::size_t points;
  } cases[] = {{0.25, 1}, {0.5, 1}, {1.0, 1}, {1.5, 2}, {2.0, 2}, {4.0, 4}, {45.0, 30}, {100.0, 30}};
  for (const auto& c : cases) {
    HistoryModel h;
    Snapshot s;
    s.cpu.cores = {10, 20};
    h.record(s, c.dt);
    EXPECT_EQ(h.per_second.size(), c.points) << c.dt;
    EXPECT_EQ(h.core_series.at(0).size(), c.points) << c.dt;
  }
}

TEST(HistoryRecord, PointFigures) {
  Snapshot s;
  s.cpu.total = 42;
  s.memory.total = 1000;
  s.memory.available = 250;
  s.nets = {{"a", "", 100, 50, 0}, {"b", "", 25, 0, 0}};
  s.disks = {{"d0", 30}, {"d1", std::numeric_limits<float>::quiet_NaN()}, {"d2", 70}};
  s.gpus.resize(1);
  s.gpus[0].usage = 12;
  s.processes = {proc(0, "Processus inactif", 90), proc(10, "a", 0.09f), proc(11, "b", 0.1f), proc(12, "c", 5),
                 proc(13, "d", 5), proc(14, "e", 50)};
  HistoryModel h;
  h.record(s, 1.0);
  const HistorySample& p = h.per_second.back();
  EXPECT_EQ(p.cpu, 42.0f);
  EXPECT_EQ(p.memory, 75.0f);
  EXPECT_EQ(p.network, 175.0f);
  EXPECT_EQ(p.disk, 70.0f);
  EXPECT_EQ(p.gpu, 12.0f);
  ASSERT_EQ(p.top.size(), 3u);  // PID 0 and 0.09 % are no candidates; equal shares keep list order
  EXPECT_EQ(p.top[0].name, "e");
  EXPECT_EQ(p.top[1].name, "c");
  EXPECT_EQ(p.top[2].name, "d");

  Snapshot few;
  few.processes = {proc(11, "b", 0.1f)};
  h.record(few, 1.0);
  ASSERT_EQ(h.per_second.back().top.size(), 1u);
  EXPECT_EQ(h.per_second.back().memory, 0.0f);  // total 0: no division

  Snapshot odd;
  odd.memory.total = 100;
  odd.memory.available = 200;  // more available than total counts as none used
  h.record(odd, 1.0);
  EXPECT_EQ(h.per_second.back().memory, 0.0f);
}

TEST(HistoryRecord, MinutePointAveragesSixtyPoints) {
  HistoryModel h;
  for (int i = 0; i < 59; ++i) {
    Snapshot s;
    s.cpu.total = static_cast<float>(i);
    s.processes = {proc(10, i < 30 ? "early" : "late", 60), proc(11, "steady", 40)};
    h.record(s, 1.0);
  }
  EXPECT_TRUE(h.per_minute.empty());
  EXPECT_EQ(h.minute_pending.size(), 59u);
  Snapshot last;
  last.cpu.total = 59;
  last.processes = {proc(10, "late", 60), proc(11, "steady", 40)};
  h.record(last, 1.0);
  ASSERT_EQ(h.per_minute.size(), 1u);
  EXPECT_TRUE(h.minute_pending.empty());
  const HistorySample& m = h.per_minute.back();
  EXPECT_FLOAT_EQ(m.cpu, 29.5f);
  ASSERT_EQ(m.top.size(), 3u);
  EXPECT_EQ(m.top[0].name, "steady");
  EXPECT_FLOAT_EQ(m.top[0].cpu, 40.0f);
  EXPECT_FLOAT_EQ(m.top[1].cpu, 30.0f);  // 30 of 60 points at 60 %
  EXPECT_FLOAT_EQ(m.top[2].cpu, 30.0f);

  // Steps can complete a minute in the middle of one call.
  HistoryModel g;
  for (int i = 0; i < 29; ++i) g.record(Snapshot{}, 2.0);
  g.record(Snapshot{}, 4.0);
  EXPECT_EQ(g.per_minute.size(), 1u);
  EXPECT_EQ(g.minute_pending.size(), 2u);
}

TEST(HistoryRecord, RingsAreCapped) {
  HistoryModel h;
  Snapshot s;
  s.cpu.cores = {1, 2, 3};
  for (int i = 0; i < 40; ++i) h.record(s, 30.0);  // 1200 points
  EXPECT_EQ(h.per_second.size(), 600u);
  EXPECT_EQ(h.per_minute.size(), 20u);
  EXPECT_EQ(h.core_series.size(), 3u);
  EXPECT_EQ(h.core_series[2].size(), 60u);
  s.cpu.cores = {1};
  h.record(s, 1.0);
  EXPECT_EQ(h.core_series.size(), 1u);
}

TEST(HistoryRecord, ApplicationTotals) {
  HistoryModel h;
  Snapshot s;
  s.cpu.cores = {0, 0, 0, 0};
  ProcessInfo a = proc(10, "same", 25), b = proc(11, "same", 50);
  a.io_rate = 1000;
  a.private_working_set = 300;
  b.private_working_set = 200;
  s.processes = {a, b, proc(0, "Processus inactif", 99)};
  h.record(s, 2.0);
  ASSERT_EQ(h.apps.size(), 1u);
  const AppTotals& t = h.apps.at("same");
  EXPECT_DOUBLE_EQ(t.cpu_seconds, (0.25 + 0.5) * 4 * 2.0);
  EXPECT_EQ(t.io_bytes, 2000.0);
  EXPECT_EQ(t.peak_memory, 300u);  // the larger, not the sum

  s.cpu.cores.clear();  // no processor figures: one processor is assumed
  h.record(s, 1.0);
  EXPECT_DOUBLE_EQ(h.apps.at("same").cpu_seconds, 6.0 + 0.75);
  EXPECT_TRUE(h.core_series.empty());
}

// Another user's process whose io file is closed: its bytes (and, sharing pages, its memory) are
// unknown, not 0. A name whose
// every process was unknown has an unknown total; one with some known processes adds theirs.
TEST(HistoryRecord, UnknownTransfersAreLeftOutOfTheTotals) {
  HistoryModel h;
  Snapshot s;
  ProcessInfo hidden = proc(10, "hidden", 0), mixed_hidden = proc(11, "mixed", 0), mixed_known = proc(12, "mixed", 0);
  hidden.io_rate.reset();
  mixed_hidden.io_rate.reset();
  mixed_known.io_rate = 500;
  hidden.private_working_set.reset();  // likewise a private memory this user cannot tell
  mixed_hidden.private_working_set.reset();
  mixed_known.private_working_set = 300;
  s.processes = {hidden, mixed_hidden};
  h.record(s, 2.0);
  EXPECT_FALSE(h.apps.at("hidden").io_bytes.has_value());
  EXPECT_FALSE(h.apps.at("mixed").io_bytes.has_value());
  EXPECT_FALSE(h.apps.at("mixed").peak_memory.has_value());

  s.processes = {hidden, mixed_hidden, mixed_known};
  h.record(s, 2.0);
  EXPECT_FALSE(h.apps.at("hidden").io_bytes.has_value());
  EXPECT_FALSE(h.apps.at("hidden").peak_memory.has_value());
  EXPECT_EQ(h.apps.at("mixed").io_bytes, 1000.0);
  EXPECT_EQ(h.apps.at("mixed").peak_memory, 300u);
  s.processes = {mixed_hidden};
  h.record(s, 2.0);
  EXPECT_EQ(h.apps.at("mixed").io_bytes, 1000.0);  // once known, an unknown tick adds nothing
}

}  // namespace
}  // namespace mardelion
