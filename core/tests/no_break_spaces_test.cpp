/*
 * Checks that with_no_break_spaces swaps the ordinary space before ?, !, ;, : and », and after «,
 * for kNoBreakSpace, while a sign with no space beside it leaves the text as it was.
 */
#include "text/no_break_spaces.hpp"

#include <gtest/gtest.h>

namespace mardelion {
namespace {

TEST(NoBreakSpaces, GlueTheSignsToTheWordBefore) {
  const std::string nb(kNoBreakSpace);
  // In "deux  ?" only the space touching the sign is swapped, so one ordinary space stays in front
  // of the no-break one; empty text stays empty.
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"Terminer firefox ?", "Terminer firefox" + nb + "?"},
      {"Échec : accès refusé", "Échec" + nb + ": accès refusé"},
      {"Attention ! Non ; oui", "Attention" + nb + "! Non" + nb + "; oui"},
      {"priorité « Basse » ?", "priorité «" + nb + "Basse" + nb + "»" + nb + "?"},
      {"port:8080 cpu>1 http://hôte", "port:8080 cpu>1 http://hôte"},  // no space before: unchanged
      {"deux  ?", "deux " + nb + "?"},  // only the space next to the sign
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(with_no_break_spaces(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace mardelion
