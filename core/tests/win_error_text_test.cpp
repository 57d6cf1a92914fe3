#include "win/error_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "win/computer_name.hpp"
#include "win/trim.hpp"

namespace mardelion {
namespace {

TEST(WinErrorText, FormsInTheCLocale) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {5, "Input/output error (5)"},
      {13, "Permission denied (13)"},
      {0x20000000u, "erreur 536870912"},   // no system text for it
      {0x80004005u, "erreur 2147500037"},  // top bit set: unsigned, never negative
      {0xFFFFFFFFu, "erreur 4294967295"},
      {100000, "erreur 100000"},           // glibc's made-up "Unknown error 100000" is no text
  };
  for (const auto& c : cases) EXPECT_EQ(win_error_text_in(c.code, "C"), c.text) << c.code;
}

TEST(WinErrorText, LocaleNotInstalledFallsBackToUntranslatedMessages) {
  EXPECT_EQ(win_error_text_in(5, "xx_XX.NOPE"), "Input/output error (5)");
}

// The interface is French: system messages must not read in English inside its sentences,
// whatever the user's own locale (the setup script generates fr_FR.UTF-8).
TEST(WinErrorText, SystemMessagesComeFromTheFrenchCatalogue) {
  EXPECT_EQ(win_error_text(1), "Opération non permise (1)");
  EXPECT_EQ(win_error_text(13), "Permission non accordée (13)");
  EXPECT_EQ(os_error_text(ENOENT), "Aucun fichier ou dossier de ce type (os error 2)");
  EXPECT_EQ(win_error_text(0x20000000u), "erreur 536870912");
}

TEST(WinErrorText, LastErrorReadsErrno) {
  errno = ENOENT;
  const std::string text = last_error_text();
  EXPECT_TRUE(text.ends_with(" (2)")) << text;
  EXPECT_GT(text.size(), 4u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(WinErrorText, OsErrorForm) {
  const std::string text = os_error_text(ENOENT);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_NE(text.front(), ' ');
  EXPECT_EQ(os_error_text(100000), "erreur 100000 (os error 100000)");
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("Accès refusé.\r\n"), "Accès refusé.");
  EXPECT_EQ(trim_white_space("\u00A0\u2003 Intel(R) Core(TM)  i7 \u3000\t"), "Intel(R) Core(TM)  i7");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(ComputerName, FallsBackToPcWhenUnreadableOrNotUtf8) {
  EXPECT_EQ(computer_name_from(std::nullopt), "PC");
  EXPECT_EQ(computer_name_from(std::string("h\xFFte")), "PC");
  EXPECT_EQ(computer_name_from(std::string("")), "");  // empty stays empty
  EXPECT_EQ(computer_name_from(std::string(" poste-é ")), " poste-é ");
  EXPECT_FALSE(computer_name().empty());
}

}  // namespace
}  // namespace mardelion
