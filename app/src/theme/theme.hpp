#pragma once
// The window's one look: the DejaVu fonts baked at every size the pages use (the body face,
// its bold face for strong text, and the monospace face), and the spacing and colours of the
// ImGui style.

#include <imgui.h>

#include <string>

namespace mardelion::theme {

// Strong: the bold face of the proportional family, the theme's strong text.
enum class FontFamily { Proportional, Monospace, Strong };

// Text styles, in points.
inline constexpr float kSmallTextSize = 11.5f;
inline constexpr float kBodyTextSize = 13.5f;  // the default font
inline constexpr float kButtonTextSize = 13.5f;
inline constexpr float kHeadingSize = 22.0f;
inline constexpr float kMonospaceSize = 12.5f;

// Interactive widgets (buttons, text fields, check boxes) are at least this high.
inline constexpr float kWidgetMinHeight = 28.0f;
inline constexpr float kWidgetRounding = 7.0f;
// The black backdrop under modal dialogs, out of 255.
inline constexpr int kDialogBackdropAlpha = 100;

struct FontFiles {
  std::string proportional = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string monospace = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  std::string strong = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
};

// The character ranges every face bakes, of which each font file gives what it holds: Latin
// (Vietnamese too), IPA, combining marks, Greek, Cyrillic, Armenian, Georgian, punctuation,
// currency, letter-like symbols, arrows, mathematical operators, box drawing, blocks, geometric
// shapes, miscellaneous symbols, dingbats and the replacement character.
const ImWchar* glyph_ranges();

// Adds the fonts to the context's atlas and applies the theme. The monospace face takes the
// letters its file lacks from the proportional file; a face whose files cannot be read is
// ImGui's built-in font at the same size. Call once, before the first frame. Every face and size
// bakes what its files hold of `ranges` (zero-terminated pairs, kept until the atlas is built):
// the program's own, or a smaller set where only some texts are drawn (the tests' windows).
void install_fonts(ImGuiContext& context, const FontFiles& files = {}, const ImWchar* ranges = glyph_ranges());

// Writes spacing, rounding, borders and colours into the context's style.
void apply_theme(ImGuiContext& context);

// The baked font of that family closest to size (in the current context); null before
// install_fonts. Draw-list text may then be drawn at the exact size with that font.
ImFont* font(FontFamily family, float size);

// The sizes baked for each family.
const float* baked_sizes(FontFamily family, int* count);

}  // namespace mardelion::theme
