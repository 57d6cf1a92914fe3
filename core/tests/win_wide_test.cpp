#include "win/wide.hpp"

#include <gtest/gtest.h>

namespace mardelion {
namespace {

TEST(ToWide, EncodesAndAppendsExactlyOneZeroUnit) {
  EXPECT_EQ(to_wide(""), std::u16string(1, u'\0'));
  EXPECT_EQ(to_wide("é€😀"), std::u16string(u"é€😀\0", 5));
  // A 0 inside the text is copied; the system then sees the string end there.
  EXPECT_EQ(to_wide(std::string_view("a\0b", 3)), std::u16string(u"a\0b\0", 4));
}

TEST(WideToString, LenientDecoding) {
  const struct {
    std::u16string units;
    std::string text;
  } cases[] = {
      {u"Bonjour \u00e9t\u00e9", "Bonjour été"},
      {std::u16string(u"a\xD800") , "a\uFFFD"},                        // lone high at the end
      {std::u16string(u"\xDC00z"), "\uFFFDz"},                         // lone low
      {std::u16string(u"\xD83D\xDE00"), "😀"},                          // a valid pair
      {std::u16string(u"\xD83D\xD83D\xDE00"), "\uFFFD😀"},              // high, then a pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wide_buf_to_string(c.units.data(), c.units.size()), c.text);
    EXPECT_EQ(wide_ptr_to_string(c.units.c_str()), c.text);
  }
}

TEST(WideToString, StopsAtFirstZeroAndNeverReadsPastLength) {
  EXPECT_EQ(wide_ptr_to_string(nullptr), "");
  const char16_t with_zero[] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(wide_buf_to_string(with_zero, 4), "ab");
  const char16_t first_zero[] = {0, u'x'};
  EXPECT_EQ(wide_buf_to_string(first_zero, 2), "");
  // No 0 unit: all of them, and nothing beyond (ASan catches a read past the array).
  const char16_t no_zero[] = {u'x', u'y', u'z'};
  EXPECT_EQ(wide_buf_to_string(no_zero, 3), "xyz");
  EXPECT_EQ(wide_buf_to_string(no_zero, 2), "xy");
  const char16_t lone_high[] = {u'q', 0xD800};
  EXPECT_EQ(wide_buf_to_string(lone_high, 2), "q\uFFFD");
}

TEST(WideRoundTrip, TextSurvives) {
  const std::string text = "Processus inactif — Temps d'inactivité ✓";
  const std::u16string wide = to_wide(text);
  EXPECT_EQ(wide_buf_to_string(wide.data(), wide.size()), text);
}

}  // namespace
}  // namespace mardelion
