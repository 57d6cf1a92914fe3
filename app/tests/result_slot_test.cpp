/*
 * Checks that a ResultSlot keeps the outcome of the newest job begun, not the last one finished:
 * fill with an older ticket is refused but still ends that job, and busy holds until every begun
 * job has filled.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/result_slot.hpp"

namespace mardelion {
namespace {

TEST(ResultSlot, EmptyUntilFilledThenReplacedOnlyByNewerJobs) {
  ResultSlot<std::string> slot;
  EXPECT_FALSE(slot.copy().has_value());
  EXPECT_FALSE(slot.busy());

  const auto older = slot.begin();
  const auto newer = slot.begin();
  EXPECT_TRUE(slot.busy());

  EXPECT_TRUE(slot.fill(newer, "nouveau"));
  EXPECT_TRUE(slot.busy());  // the older job still runs
  EXPECT_FALSE(slot.fill(older, "ancien"));  // finished last, but started first
  EXPECT_FALSE(slot.busy());
  EXPECT_EQ(slot.copy(), "nouveau");
  EXPECT_EQ(slot.stored_ticket(), newer);

  // A ticket begun after the stored one replaces it again.
  EXPECT_TRUE(slot.fill(slot.begin(), "suivant"));
  EXPECT_EQ(slot.copy(), "suivant");
}

TEST(ResultSlot, ConcurrentJobsLeaveTheNewestStartedOutcome) {
  ResultSlot<int> slot;
  std::vector<ResultSlot<int>::Ticket> tickets;
  for (int i = 0; i < 16; ++i) tickets.push_back(slot.begin());
  std::vector<std::thread> jobs;
  // Threads start newest ticket first, so older jobs tend to fill last and must be refused.
  for (int i = 15; i >= 0; --i) {
    jobs.emplace_back([&, i] { slot.fill(tickets[i], i); });
  }
  for (auto& job : jobs) job.join();
  EXPECT_EQ(slot.copy(), 15);
  EXPECT_FALSE(slot.busy());
}

}  // namespace
}  // namespace mardelion
