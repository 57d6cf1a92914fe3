// What names keep where another program lays them out both ways: no control that would turn
// the rest of their line around.

#include <gtest/gtest.h>

#include <string>

#include "text/one_line.hpp"

namespace mardelion {
namespace {

TEST(DirectionControls, EmbeddingsOverridesAndIsolatesGoTheRestStays) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"firefox", "firefox"},
      {"facture\u202Efdp.exe", "facturefdp.exe"},  // RLO: would show "facture" then "exe.pdf"
      {"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", ""},
      {"a\u2067b\u2069c", "abc"},
      // Their neighbours in the same blocks, and the marks, stay.
      {"\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
      {"\u200Eא\u200F\u061Cب", "\u200Eא\u200F\u061Cب"},
      {"שלום été", "שלום été"},
      // Stray bytes around a control do not become one once it has gone.
      {"\xE2\xE2\x80\xAE\x80\xAE", ""},
      {"\xE2\xE2\xE2\x80\xAE\x80\xAE\x81\xA6!", "!"},
      {"x\xE2\x80", "x\xE2\x80"},  // a cut sequence stays as it was
  };
  for (const auto& c : cases) EXPECT_EQ(without_direction_controls(c.in), c.out) << c.in;
  // The report's form removes them too, as its other controls.
  EXPECT_EQ(printable_line("nom\u2066\n\u202Dfin\xE2\xE2\x80\xAE\x80\xAE"), "nom fin\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace mardelion
