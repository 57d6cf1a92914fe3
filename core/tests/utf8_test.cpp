#include <gtest/gtest.h>

#include "text/one_line.hpp"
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

// Letters stored as a base and separate marks become the precomposed letters the fonts hold;
// the uncomposed form keeps them, for paths and file names that must be found again.
TEST(MakeValidUtf8, ComposesLettersWrittenAsABaseAndMarks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Cafe\u0301", "Caf\u00E9"},                       // e + acute: é
      {"S\u0326tefan", "\u0218tefan"},                   // S + comma below: Ș
      {"\u0395\u03BB\u03B5\u0301\u03BD\u03B7", "Ελένη"},  // Greek ε + tonos
      {"\u0418\u0306\u043E\u0433", "Йог"},              // Cyrillic И + breve
      {"Vie\u0323\u0302t", "Vi\u1EC7t"},                 // marks in either order: ệ
      {"Vie\u0302\u0323t", "Vi\u1EC7t"},
      {"q\u0301", "q\u0301"},                            // no precomposed letter: the mark stays
      {"e\xFF\u0301", "e\uFFFD\u0301"},                 // no mark joins across a repaired byte
      {"Cafe\u0301\xC3", "Caf\u00E9\uFFFD"},
      {"\u212B", "\u00C5"},                              // the angstrom sign is the letter Å
      {"Дмитрий ⚠ ✓", "Дмитрий ⚠ ✓"},
      {"firefox", "firefox"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_valid_utf8(c.in), c.out) << c.in;
    std::string in_place = c.in;
    make_valid_utf8_in_place(in_place);
    EXPECT_EQ(in_place, c.out) << c.in;
  }
  EXPECT_EQ(make_valid_utf8_uncomposed("Cafe\u0301"), "Cafe\u0301");
  EXPECT_EQ(make_valid_utf8_uncomposed("Cafe\u0301\xC3"), "Cafe\u0301\uFFFD");
}

namespace mardelion {
namespace {

TEST(OneLine, LineBreaksAndControlsBecomeSpacesTheRestIsKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"firefox", "firefox"},
      {"deux\nlignes", "deux lignes"},
      {"a\r\nb\tc", "a  b c"},
      {std::string("nul\0x", 5), "nul x"},
      {"del\x7f", "del "},
      {"nel\xc2\x85x", "nel x"},                  // U+0085
      {"sep\xe2\x80\xa8x\xe2\x80\xa9", "sep x "},  // U+2028, U+2029
      {"été · ½ ‘x’ \xe2\x80\xa6", "été · ½ ‘x’ \xe2\x80\xa6"},
      {"cut\xc2", "cut\xc2"},  // a cut sequence stays as it was
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.in), c.out) << c.in;
}

// What a report keeps of a name: nothing that a terminal printing the file would act on.
TEST(PrintableLine, ControlsRemovedLineBreaksSpacedLettersKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"firefox", "firefox"},
      {"\x1b]0;titre\x07\x1b[2Jx", "]0;titre[2Jx"},  // ESC, BEL: the sequences lose their escape
      {"abc\x08\x08\x08xyz", "abcxyz"},               // BS
      {std::string("nul\0x", 5), "nulx"},
      {"del\x7fx", "delx"},
      {"a\tb", "a\tb"},                               // the tab is kept
      {"deux\nlignes\r\nfin", "deux lignes  fin"},    // line breaks keep words apart
      {"sep\xe2\x80\xa8x", "sep x"},                  // U+2028
      {"csi\xc2\x9b" "31mx\xc2\x85y", "csi31mxy"},    // C1 CSI and NEL as code points
      {"\xc3\x89t\xc3\xa9 \xc3\xa0 \xc3\x80 \xc5\x93 \xc4\x9b", "\xc3\x89t\xc3\xa9 \xc3\xa0 \xc3\x80 \xc5\x93 \xc4\x9b"},
      {"bad\x9b" "31m\xff", "bad\xef\xbf\xbd" "31m\xef\xbf\xbd"},  // a lone 9B byte: repaired, not a CSI
  };
  for (const auto& c : cases) EXPECT_EQ(printable_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mardelion
