#include <gtest/gtest.h>

#include "text/utf8.hpp"

using namespace mardelion;

TEST(MakeValidUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Processus inactif", "Processus inactif"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                      // été
      {"a\xFFz", "a\xEF\xBF\xBDz"},                                     // stray byte
      {"\xC3", "\xEF\xBF\xBD"},                                         // truncated at the end
      {"\xE2\x82", "\xEF\xBF\xBD"},                                     // one subpart, one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},         // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                         // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                         // emoji stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}
