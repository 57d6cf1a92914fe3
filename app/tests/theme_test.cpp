#include "theme/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "support/imgui_harness.hpp"
#include "widgets/panels.hpp"
#include "theme/palette.hpp"

namespace mardelion {
namespace {

using theme::FontFamily;

// Decodes UTF-8 into code points for glyph lookups.
std::vector<unsigned> code_points(const char* text) {
  std::vector<unsigned> out;
  while (*text) {
    unsigned c = 0;
    text += ImTextCharFromUtf8(&c, text, nullptr);
    out.push_back(c);
  }
  return out;
}

// The harness bakes the program's faces at the program's sizes (with fewer characters).
TEST(ThemeFonts, EveryFaceIsBakedAtEachOfItsSizes) {
  testing::ImGuiHarness h;
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace, FontFamily::Strong}) {
    int count = 0;
    const float* sizes = theme::baked_sizes(family, &count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
      ImFont* f = theme::font(family, sizes[i]);
      ASSERT_NE(f, nullptr);
      EXPECT_FLOAT_EQ(f->FontSize, sizes[i]);
    }
  }
  // The strong face: the bold of the body family.
  for (float size : {theme::kBodyTextSize, 16.0f, 17.0f, theme::kHeadingSize}) {
    ImFont* f = theme::font(FontFamily::Strong, size);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->FontSize, size);
    EXPECT_NE(f, theme::font(FontFamily::Proportional, size));
    EXPECT_NE(std::string(f->ConfigData->Name).find("bold"), std::string::npos);
  }
  // The default font is the body text; other sizes resolve to the nearest baked one.
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], theme::font(FontFamily::Proportional, theme::kBodyTextSize));
  EXPECT_FLOAT_EQ(theme::font(FontFamily::Proportional, 12.9f)->FontSize, 13.0f);
  EXPECT_FLOAT_EQ(theme::font(FontFamily::Monospace, 30.0f)->FontSize, 22.0f);
  EXPECT_FLOAT_EQ(theme::font(FontFamily::Proportional, theme::kHeadingSize)->FontSize, 22.0f);
}

// Every face the theme builds, at every size it bakes.
std::vector<std::pair<FontFamily, float>> every_baked_font() {
  std::vector<std::pair<FontFamily, float>> out;
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace, FontFamily::Strong}) {
    int count = 0;
    const float* sizes = theme::baked_sizes(family, &count);
    for (int i = 0; i < count; ++i) out.emplace_back(family, sizes[i]);
  }
  return out;
}

// The atlas the program bakes, with its full ranges (the harness bakes only what tests draw).
class ProgramAtlas {
 public:
  ProgramAtlas() : context_(ImGui::CreateContext()) {
    theme::install_fonts(*context_);
    ImGui::SetCurrentContext(context_);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~ProgramAtlas() { ImGui::DestroyContext(context_); }
  ProgramAtlas(const ProgramAtlas&) = delete;
  ProgramAtlas& operator=(const ProgramAtlas&) = delete;

 private:
  ImGuiContext* context_;
};

TEST(ThemeFonts, EveryFaceAndSizeOfTheProgramHoldsTheFrenchTextsNamesInOtherScriptsAndSymbols) {
  ProgramAtlas atlas;
  const char* const texts[] = {
      "…▲▼↑↓·—œŒ°éàçÉ€’ĉł\u00A0\u202F\xEF\xBF\xBD",  // the program's own texts, the replacement character
      "Дмитрий Щербаков, Ёлка, Їжак, Ґава, Ӂ",  // Russian, Ukrainian, Cyrillic supplement letters
      "Ελένη Παπαδοπούλου, Ἀθῆναι",             // Greek, polytonic
      "Ștefan-ț Țăndărei",                        // Romanian
      "Nguyễn Thị Ánh, Đặng Văn Lâm, Phạm Hữu",   // Vietnamese
      "თბილისი, ქეთევან",                         // Georgian
      "Երևան, Oʻzbekiston, ʼ",                   // Armenian, modifier letters used as letters
      "₽ ₴ № ™ ≤ ≥ ∑ ⇒ ─ │ █ ░ ◆ ▲ ▼ ● ← →",     // currency, letter-like, maths, boxes, arrows
      "⚠ ☀ ★ ☆ ♥ ☺ ☢ ⚙ ⚡",                      // miscellaneous symbols
      "✓ ✔ ✗ ✘ ✂ ✎ ❄ ❤ ➤",                      // dingbats
      "\u0301\u0308\u0327",                       // combining marks left after composition
  };
  for (const auto& [family, size] : every_baked_font()) {
    ImFont* f = theme::font(family, size);
    ASSERT_NE(f, nullptr);
    ASSERT_FLOAT_EQ(f->FontSize, size);
    for (const char* text : texts)
      for (unsigned cp : code_points(text))
        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
            << f->ConfigData->Name << ": U+" << std::hex << cp << " of " << text;
  }
}

TEST(ThemeFonts, TheMonospaceFaceTakesOnlyWhatItsFileLacksFromTheProportionalOne) {
  testing::ImGuiHarness h;
  int count = 0;
  const float* sizes = theme::baked_sizes(FontFamily::Monospace, &count);
  for (int i = 0; i < count; ++i) {
    ImFont* mono = theme::font(FontFamily::Monospace, sizes[i]);
    ImFont* sans = theme::font(FontFamily::Proportional, sizes[i]);
    ASSERT_NE(mono->FindGlyphNoFallback('0'), nullptr);
    const float cell = mono->FindGlyphNoFallback('0')->AdvanceX;
    // "Ж" and "m" come from the monospace file (DejaVu Sans draws both wider); "ễ" and "ℓ",
    // which that file lacks, come from DejaVu Sans and keep the cell.
    for (unsigned cp : code_points("mЖДωễỄℓ∯")) {
      const ImFontGlyph* glyph = mono->FindGlyphNoFallback(static_cast<ImWchar>(cp));
      ASSERT_NE(glyph, nullptr) << "U+" << std::hex << cp;
      EXPECT_FLOAT_EQ(glyph->AdvanceX, cell) << "U+" << std::hex << cp << " at " << sizes[i];
    }
    // DejaVu Sans's "m" is far wider than the cell, so the check above tells the files apart.
    const ImFontGlyph* sans_m = sans->FindGlyphNoFallback('m');
    EXPECT_GT(sans_m->AdvanceX * mono->FontSize / sans->FontSize, cell * 1.2f);
  }
}

TEST(ThemeFonts, MissingFilesFallBackToTheBuiltInFont) {
  ImGuiContext* context = ImGui::CreateContext();
  theme::install_fonts(*context, theme::FontFiles{"/nonexistent/a.ttf", "/nonexistent/b.ttf"});
  ImGui::SetCurrentContext(context);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ASSERT_NE(pixels, nullptr);
  ImFont* body = theme::font(FontFamily::Proportional, theme::kBodyTextSize);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->FindGlyphNoFallback('A'), nullptr);
  EXPECT_NE(theme::font(FontFamily::Monospace, theme::kMonospaceSize), nullptr);
  ImGui::DestroyContext(context);
}

TEST(ThemeStyle, SpacingHeightsAndColours) {
  testing::ImGuiHarness h;
  float frame_height = 0;
  h.frame([&] { frame_height = ImGui::GetFrameHeight(); });
  EXPECT_FLOAT_EQ(frame_height, theme::kWidgetMinHeight);
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(s.ItemSpacing.x, 8);
  EXPECT_EQ(s.ItemSpacing.y, 6);
  EXPECT_EQ(s.FramePadding.x, 12);
  EXPECT_GE(s.FramePadding.y, 6);
  EXPECT_EQ(s.FrameRounding, 7);
  EXPECT_EQ(s.FrameBorderSize, 1);
  const auto same = [](ImVec4 a, theme::Rgb b) { return ImGui::ColorConvertFloat4ToU32(a) == b.u32(); };
  EXPECT_TRUE(same(s.Colors[ImGuiCol_Text], theme::kText));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_WindowBg], theme::Rgb{11, 13, 16}));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_PopupBg], theme::Rgb{18, 21, 26}));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_Border], theme::Rgb{42, 49, 60}));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_TextSelectedBg], theme::Rgb{36, 64, 77}));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonHovered], theme::Rgb{27, 33, 42}));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonActive], theme::Rgb{23, 42, 51}));
}

TEST(ThemeStyle, DialogsDarkenTheWindowInBlackAtAlpha100) {
  testing::ImGuiHarness h;
  const auto draw = [] {
    if (ui::BeginModal("##essai", nullptr)) {
      ImGui::TextUnformatted("Terminer ?");
      ui::EndModal(false);
    }
  };
  // The backdrop fades in over a few frames.
  for (int i = 0; i < 30; ++i) h.bare_frame(draw);
  const auto backdrop = h.solid_bounds(IM_COL32(0, 0, 0, 100));
  ASSERT_TRUE(backdrop.has_value());
  EXPECT_LE(backdrop->min.x, 0);
  EXPECT_LE(backdrop->min.y, 0);
  EXPECT_GE(backdrop->max.x, 1360);
  EXPECT_GE(backdrop->max.y, 860);
}

TEST(Harness, ReadsBackTextWithSpacesAndColour) {
  testing::ImGuiHarness h;
  h.frame([] {
    ImGui::TextUnformatted("Fuite mémoire  12,5 %");
    ImGui::TextColored(theme::kError.vec4(), "Échec : ▲");
  });
  const auto* first = h.find_text("Fuite mémoire  12,5 %");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->color, theme::kText.u32());
  EXPECT_NEAR(first->size, theme::kBodyTextSize, 0.01);
  const auto* second = h.find_text("Échec : ▲");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->color, theme::kError.u32());
  EXPECT_GT(second->min.y, first->min.y);
}

}  // namespace
}  // namespace mardelion
