#include "support/test_glyphs.hpp"

namespace mardelion::testing {
namespace {

// Basic Latin, Latin-1 and Latin Extended-A: every letter of French and of the names the
// tests use in Latin script.
constexpr ImWchar kLatin[] = {0x0020, 0x017F, 0};

// The rest of what the program's texts and the tests draw: Romanian letters and the modifier
// letters used as letters; dashes, quotes, the ellipsis and the narrow no-break space; the
// currency and letter-like signs; arrows, sort marks, dots and the symbols of the symbol
// blocks; letters the monospace face borrows from the proportional one; the replacement
// character.
constexpr const char* kOthers =
    "ȘșȚțʻʼ"
    "–—‘’“”•…\u202F"
    "€№™ℓ"
    "←↑→↓∯▲▼●⚠✓"
    "ДЖωễỄ"
    "\uFFFD";

}  // namespace

const ImWchar* test_glyph_ranges() {
  static const ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(kLatin);
    builder.AddText(kOthers);
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return built;
  }();
  return ranges.Data;
}

}  // namespace mardelion::testing
