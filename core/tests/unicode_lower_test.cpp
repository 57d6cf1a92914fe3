#include "text/unicode_lower.hpp"

#include <gtest/gtest.h>

namespace mardelion {
namespace {

TEST(UnicodeLower, FullMappingWhateverTheLocale) {
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"Firefox-ESR 115", "firefox-esr 115"},  // ASCII
      {"ÉDITEUR Œuvre", "éditeur œuvre"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"İstanbul", "i̇stanbul"},  // the dotted capital keeps its dot as a combining mark
      {"", ""},
  };
  std::string reused = "ancien contenu";
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
    unicode_lower_into(c.text, reused);
    EXPECT_EQ(reused, c.lower) << c.text;
  }
}

}  // namespace
}  // namespace mardelion
