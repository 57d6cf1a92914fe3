/*
 * Checks Snapshot's summaries: an empty snapshot gives zero for every maximum and total, the
 * maxima pass over NaN readings, and the network totals add up every interface.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "snapshot.hpp"

using namespace mardelion;

TEST(SnapshotSummaries, EmptySnapshotGivesZero) {
  Snapshot s;
  EXPECT_EQ(s.sequence, 0u);
  EXPECT_EQ(s.max_disk_active(), 0.f);
  EXPECT_EQ(s.total_receive(), 0.0);
  EXPECT_EQ(s.total_send(), 0.0);
  EXPECT_EQ(s.max_gpu_usage(), 0.f);
}

TEST(SnapshotSummaries, MaximaPassOverNaNAndSumsAddUp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Snapshot s;
  s.disks = {{"Disque a", nan}, {"Disque b", 42.5f}, {"Disque c", nan}};
  s.gpus.push_back(GpuInfo{"g0", nan});
  s.gpus.push_back(GpuInfo{"g1", 12.f});
  // The third field of each net goes into total_receive and the fourth into total_send: 100 + 50 =
  // 150 and 10 + 5 = 15.
  s.nets = {{"eth0", "", 100, 10, 0}, {"eth1", "", 50, 5, 0}};
  EXPECT_EQ(s.max_disk_active(), 42.5f);
  EXPECT_EQ(s.max_gpu_usage(), 12.f);
  EXPECT_EQ(s.total_receive(), 150.0);
  EXPECT_EQ(s.total_send(), 15.0);

  Snapshot only_nan;
  only_nan.disks = {{"Disque a", nan}};
  EXPECT_FALSE(std::isnan(only_nan.max_disk_active()));
}
