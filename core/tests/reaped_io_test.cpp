// What a parent's transfer counters took from the children it collected, on text.

#include <gtest/gtest.h>

#include "process/reaped_io.hpp"

using namespace mardelion;

// SIGCHLD (17) is bit 16 of the SigIgn mask: signal n is bit n - 1.
TEST(ReapedIo, OnlySigchldInTheIgnoredMaskCounts) {
  const auto status = [](std::string_view ignored) {
    return "Name:\tdemo\nSigQ:\t0/63448\nSigPnd:\t0000000000000000\nSigBlk:\t0000000000010000\nSigIgn:\t" +
           std::string(ignored) + "\nSigCgt:\t0000000000010000\n";
  };
  struct Case {
    std::string status;
    bool ignored;
  } cases[] = {
      {status("0000000000010000"), true},
      {status("0000000000011000"), true},   // SIGPIPE too
      {status("fffffffe7ffbfeff"), true},  // every signal that can be ignored
      {status("0000000000001000"), false},  // SIGPIPE alone
      {status("0000000000020000"), false},  // signal 18
      {status("0000000000008000"), false},  // signal 16
      {status("00000000000100zz"), false},
      {status(""), false},
      {"Name:\tdemo\nSigBlk:\t0000000000010000\n", false},  // blocked or caught is not ignored
  };
  for (const auto& c : cases) EXPECT_EQ(ignores_child_exit(c.status), c.ignored) << c.status;
}
