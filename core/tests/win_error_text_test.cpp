#include "win/error_text.hpp"

#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>

namespace mardelion {
namespace {

class CLocale {
 public:
  CLocale() : l_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {}
  ~CLocale() { ::freelocale(l_); }
  locale_t get() const { return l_; }

 private:
  locale_t l_;
};

TEST(WinErrorText, FormsInTheCLocale) {
  const CLocale c;
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {5, "Input/output error (5)"},
      {13, "Permission denied (13)"},
      {0x20000000u, "erreur 536870912"},    // no system text for it
      {0x80004005u, "erreur 2147500037"},   // top bit set: unsigned, never negative
      {0xFFFFFFFFu, "erreur 4294967295"},
      {100000, "erreur 100000"},            // glibc's "Unknown error 100000" counts as no text
  };
  for (const auto& c_ : cases) EXPECT_EQ(win_error_text_in(c_.code, c.get()), c_.text) << c_.code;
}

TEST(WinErrorText, LastErrorReadsErrnoAndUserLocaleKeepsTheCode) {
  errno = ENOENT;
  const std::string text = last_error_text();
  EXPECT_TRUE(text.ends_with(" (2)")) << text;
  EXPECT_GT(text.size(), 4u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(WinErrorText, OsErrorForm) {
  const std::string text = os_error_text(ENOENT);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_FALSE(text.starts_with(" ")) << text;
}

}  // namespace
}  // namespace mardelion
