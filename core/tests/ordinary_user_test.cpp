// The mechanism that runs part of a test as an ordinary user: the part really runs as that
// account, sees another user's /proc files closed, and a failing part fails its caller.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "ordinary_user.hpp"

using namespace mardelion::testing;

TEST(OrdinaryUser, APartRunsAsTheAccountAndItsFailureReachesTheCaller) {
  if (auto why = ordinary_user_unavailable()) GTEST_SKIP() << *why;
  const auto account = ordinary_account();
  ASSERT_TRUE(account.has_value());

  auto seen = rerun_as_ordinary_user("OrdinaryUserPart.SeesItselfAndAClosedFile",
                                     {{"EXPECTED_UID", std::to_string(account->uid)}});
  EXPECT_EQ(seen.status, 0) << seen.output;

  auto failing = rerun_as_ordinary_user("OrdinaryUserPart.Fails");
  EXPECT_NE(failing.status, 0) << failing.output;

  auto nothing = rerun_as_ordinary_user("OrdinaryUserPart.NoSuchCase");
  EXPECT_NE(nothing.status, 0) << nothing.output;
}

TEST(OrdinaryUserPart, SeesItselfAndAClosedFile) {
  if (!in_ordinary_user_part()) GTEST_SKIP() << kOnlyAsOrdinaryPart;
  EXPECT_EQ(std::to_string(::geteuid()), std::getenv("EXPECTED_UID"));
  // Process 1 belongs to root: its I/O counters are closed to anyone else.
  EXPECT_EQ(::open("/proc/1/io", O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST(OrdinaryUserPart, Fails) {
  if (!in_ordinary_user_part()) GTEST_SKIP() << kOnlyAsOrdinaryPart;
  ADD_FAILURE() << "this part fails on purpose";
}
