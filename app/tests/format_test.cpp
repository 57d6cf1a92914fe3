/*
 * Checks the French number formatters against fixed tables: the decimal comma, the Ko/Mo/Go and
 * Mb/s units, ties rounded to the even digit, and where each unit or layout takes over.
 */
#include "theme/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace mardelion {
namespace {

TEST(FormatBytes, UnitBoundariesAndTies) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 Ko"},
      {512, "0 Ko"},  // 0.5 goes to the even digit
      {513, "1 Ko"},
      {1536, "2 Ko"},  // 1.5 goes to the even digit
      {2560, "2 Ko"},  // 2.5 as well
      {1'048'575, "1024 Ko"},
      {1'048'576, "1,0 Mo"},
      {104'857'599, "100,0 Mo"},
      {104'857'600, "100 Mo"},
      {1'073'741'823, "1024 Mo"},
      {1'073'741'824, "1,0 Go"},
      {1'610'612'736, "1,5 Go"},
      {17'179'869'184, "16,0 Go"},
      {1ull << 40, "1024,0 Go"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184,0 Go"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(FormatNumbers, DecimalCommaAndUnits) {
  EXPECT_EQ(format_percent(12.25f), "12,2 %");  // exact tie, even digit
  EXPECT_EQ(format_percent(12.35f), "12,4 %");  // 12.35f is a little above 12.35
  EXPECT_EQ(format_percent(0.0f), "0,0 %");
  EXPECT_EQ(format_percent(100.0f), "100,0 %");
  EXPECT_EQ(format_decimal(3.456, 2), "3,46");
  EXPECT_EQ(format_decimal(2.0, 1), "2,0");
  EXPECT_EQ(format_decimal(0.125, 2), "0,12");
  EXPECT_EQ(format_decimal(1234567.5, 0), "1234568");  // no thousands separator
  EXPECT_EQ(format_decimal(2.5, 0), "2");
  // Bits use decimal megabits: 125 000 bytes/s times 8 is 1 000 000 bits, so "1,0 Mb/s". Bytes per
  // second use 1 048 576 per Mo, so 1 572 864 000 gives 1500.
  EXPECT_EQ(format_bits_per_sec(125'000), "1,0 Mb/s");
  EXPECT_EQ(format_bits_per_sec(0), "0,0 Mb/s");
  EXPECT_EQ(format_bytes_per_sec(1'048'576), "1,0 Mo/s");
  EXPECT_EQ(format_bytes_per_sec(0), "0,0 Mo/s");
  EXPECT_EQ(format_bytes_per_sec(1'572'864 * 1000.0), "1500,0 Mo/s");
}

// For example, 400 000 s is 4 days with 54 400 s left, which is 15 h 06 min 40 s, and the seconds
// are dropped.
TEST(FormatDuration, EachRangeAndItsEdges) {
  const struct {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 s"},           {59, "59 s"},         {60, "1 min 00"},      {61, "1 min 01"},
      {3599, "59 min 59"},  {3600, "1 h 00"},     {3661, "1 h 01"},      {86'399, "23 h 59"},
      {86'400, "1 j 00:00"}, {90'061, "1 j 01:01"}, {400'000, "4 j 15:06"}, {8'640'000, "100 j 00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace mardelion
