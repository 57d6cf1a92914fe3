#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "engine/fixed_ring.hpp"

namespace mardelion {
namespace {

// The ring against the plain model it stands for: a queue that drops its oldest value past the
// capacity. Checked after every push, across several turns of the ring.
TEST(FixedRing, HoldsTheLastValuesOldestFirstAcrossTurns) {
  FixedRing<int, 4> ring;
  std::deque<int> model;
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.begin(), ring.end());
  for (int value = 1; value <= 11; ++value) {
    ring.push(value);
    model.push_back(value);
    if (model.size() > 4) model.pop_front();
    ASSERT_EQ(ring.size(), model.size()) << "after " << value;
    EXPECT_EQ(ring.front(), model.front());
    EXPECT_EQ(ring.back(), model.back());
    EXPECT_EQ(std::vector<int>(ring.begin(), ring.end()), std::vector<int>(model.begin(), model.end()))
        << "after " << value;
  }
}

}  // namespace
}  // namespace mardelion
