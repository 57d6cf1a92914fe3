#include "theme/theme.hpp"

#include <imgui.h>
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/file_reader.hpp"
#include "theme/palette.hpp"

namespace mardelion::theme {

namespace {

// A size within half a point of a baked one shares its bake: a text drawn through cell_text is
// scaled to its exact size from the nearest one (11 and 12 from 11.5, 12.5 from 13, 14.5 from 15).
constexpr float kProportionalSizes[] = {kBodyTextSize, kSmallTextSize, 13.0f, 15.0f, kHeadingSize};
// The monospace face: numbers of the tiles (18, 22), heat-map labels (11, from 12.5).
constexpr float kMonospaceSizes[] = {kMonospaceSize, 18.0f, 22.0f};
// Strong text: body and button labels, card titles (16), the inspector's title (17), headings.
constexpr float kStrongSizes[] = {kBodyTextSize, 16.0f, 17.0f, kHeadingSize};

constexpr const char* kProportionalTag = "sans ";
constexpr const char* kMonospaceTag = "mono ";
constexpr const char* kStrongTag = "bold ";

const char* tag_of(FontFamily family) {
  switch (family) {
    case FontFamily::Monospace: return kMonospaceTag;
    case FontFamily::Strong: return kStrongTag;
    case FontFamily::Proportional: break;
  }
  return kProportionalTag;
}

// Keeps the current ImGui context pointing at `context` for one call.
class ContextScope {
 public:
  explicit ContextScope(ImGuiContext& context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(&context);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* previous_;
};

// A font file read once; the atlas frees it (the first config that uses it owns it) after the
// build. Empty when the file cannot be read.
struct FontFile {
  void* data = nullptr;
  int size = 0;
  bool handed_over = false;

  explicit FontFile(const std::string& path) {
    const auto bytes = platform::read_file(path);
    if (!bytes || bytes->empty()) return;
    data = IM_ALLOC(bytes->size());
    std::memcpy(data, bytes->data(), bytes->size());
    size = static_cast<int>(bytes->size());
  }
  ~FontFile() {
    if (data && !handed_over) IM_FREE(data);
  }
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;

  bool readable() const { return data != nullptr; }

  // The first configuration given the data owns it, so that the atlas frees it once.
  void lend_to(ImFontConfig& config) {
    config.FontDataOwnedByAtlas = !handed_over;
    handed_over = true;
  }

  // The advance of "0" at that size as the atlas will bake it; 0 when the file cannot be read.
  float advance_of_zero(float size) const {
    if (!data) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, bytes, stbtt_GetFontOffsetForIndex(bytes, 0))) return 0;
    int advance = 0, left_bearing = 0;
    stbtt_GetCodepointHMetrics(&info, '0', &advance, &left_bearing);
    return static_cast<float>(advance) * stbtt_ScaleForPixelHeight(&info, size);
  }
};

void name_font(ImFontConfig& config, const char* tag, float size) {
  std::snprintf(config.Name, sizeof config.Name, "%s%.1f", tag, size);
}

// One face at every size: the first readable file leads, and each later one, merged into the
// same font, adds only the characters the earlier ones lack (ImGui keeps the first glyph of a
// character). Glyphs merged into a monospace face keep its cell. No readable file: ImGui's
// built-in font at that size, so text still shows.
void add_face(ImFontAtlas& atlas, const std::vector<FontFile*>& files, const char* tag, const float* sizes,
              int count, int oversample, bool monospace, const ImWchar* ranges) {
  FontFile* lead = nullptr;
  for (FontFile* file : files)
    if (file->readable()) {
      lead = file;
      break;
    }
  for (int i = 0; i < count; ++i) {
    ImFontConfig config;
    name_font(config, tag, sizes[i]);
    if (!lead) {
      config.SizePixels = sizes[i];
      atlas.AddFontDefault(&config);  // keeps the name given above
      continue;
    }
    config.OversampleH = oversample;
    config.OversampleV = 1;
    lead->lend_to(config);
    atlas.AddFontFromMemoryTTF(lead->data, lead->size, sizes[i], &config, ranges);
    const float cell = monospace ? lead->advance_of_zero(sizes[i]) : 0.0f;
    for (FontFile* file : files) {
      if (file == lead || !file->readable()) continue;
      ImFontConfig merged;
      merged.MergeMode = true;
      merged.OversampleH = oversample;
      merged.OversampleV = 1;
      if (cell > 0) merged.GlyphMinAdvanceX = merged.GlyphMaxAdvanceX = cell;
      file->lend_to(merged);
      atlas.AddFontFromMemoryTTF(file->data, file->size, sizes[i], &merged, ranges);
    }
  }
}

bool font_is(const ImFont* font, const char* tag) {
  return font->ConfigData && std::strncmp(font->ConfigData->Name, tag, std::strlen(tag)) == 0;
}

}  // namespace

const ImWchar* glyph_ranges() {
  // ImGui bakes only the characters a file holds, so a whole block costs no more than its
  // letters. Scripts that need shaping or right-to-left layout are left out: ImGui draws
  // neither.
  static const ImWchar ranges[] = {
      0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B (œ, ș, ț)
      0x0250, 0x02FF,  // IPA, spacing modifier letters (the ʻ and ʼ that some alphabets use as letters)
      0x0300, 0x036F,  // combining marks: what has no precomposed letter shows its mark apart
      0x0370, 0x03FF,  // Greek
      0x0400, 0x052F,  // Cyrillic and its supplement
      0x0530, 0x058F,  // Armenian
      0x10A0, 0x10FF,  // Georgian
      0x1E00, 0x1EFF,  // Latin Extended Additional (Vietnamese)
      0x1F00, 0x1FFF,  // Greek Extended (polytonic)
      0x2000, 0x206F,  // General Punctuation (— … ’ and the narrow spaces)
      0x20A0, 0x20CF,  // currency signs (€)
      0x2100, 0x214F,  // letter-like symbols (№, ™)
      0x2190, 0x21FF,  // arrows
      0x2200, 0x22FF,  // mathematical operators
      0x2500, 0x25FF,  // box drawing, block elements, geometric shapes (▲ ▼ ●)
      0x2600, 0x26FF,  // miscellaneous symbols (⚠ ☀ ★)
      0x2700, 0x27BF,  // dingbats (✓ ✗ ❤)
      0xFFFD, 0xFFFD,  // replacement character of repaired UTF-8
      0,
  };
  return ranges;
}

const float* baked_sizes(FontFamily family, int* count) {
  if (family == FontFamily::Monospace) {
    *count = static_cast<int>(std::size(kMonospaceSizes));
    return kMonospaceSizes;
  }
  if (family == FontFamily::Strong) {
    *count = static_cast<int>(std::size(kStrongSizes));
    return kStrongSizes;
  }
  *count = static_cast<int>(std::size(kProportionalSizes));
  return kProportionalSizes;
}

void install_fonts(ImGuiContext& context, const FontFiles& files, const ImWchar* ranges) {
  ContextScope scope(context);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.Clear();
  // Only as high as the glyphs need: a power-of-two height would leave up to half of it empty.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  FontFile sans(files.proportional), mono(files.monospace), bold(files.strong);
  // The proportional body size goes first: ImGui's default font is the atlas's first.
  add_face(atlas, {&sans}, kProportionalTag, kProportionalSizes, static_cast<int>(std::size(kProportionalSizes)), 2,
           false, ranges);
  // DejaVu Sans Mono lacks many letters that DejaVu Sans has (most of Vietnamese among them).
  add_face(atlas, {&mono, &sans}, kMonospaceTag, kMonospaceSizes, static_cast<int>(std::size(kMonospaceSizes)), 2,
           true, ranges);
  // Strong text is short titles and names drawn at whole pixels: no horizontal oversampling.
  add_face(atlas, {&bold}, kStrongTag, kStrongSizes, static_cast<int>(std::size(kStrongSizes)), 1, false, ranges);
  apply_theme(context);
}

ImFont* font(FontFamily family, float size) {
  if (!ImGui::GetCurrentContext()) return nullptr;
  const char* tag = tag_of(family);
  ImFont* best = nullptr;
  float best_gap = 0;
  for (ImFont* candidate : ImGui::GetIO().Fonts->Fonts) {
    if (!font_is(candidate, tag)) continue;
    const float gap = std::fabs(candidate->ConfigData->SizePixels - size);
    if (!best || gap < best_gap) {
      best = candidate;
      best_gap = gap;
    }
  }
  return best;
}

void apply_theme(ImGuiContext& context) {
  ContextScope scope(context);
  ImGuiStyle& style = ImGui::GetStyle();
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);

  style.ItemSpacing = ImVec2(8, 6);
  // Inner margin of buttons is 12 × 6, and ImGui derives the frame height from the vertical
  // margin: (28 - 13.5) / 2 keeps interactive widgets 28 high with at least that margin.
  style.FramePadding = ImVec2(12, (kWidgetMinHeight - kBodyTextSize) / 2);
  style.FrameRounding = kWidgetRounding;
  style.GrabRounding = kWidgetRounding;
  style.ChildRounding = kWidgetRounding;
  style.PopupRounding = kWidgetRounding;
  style.TabRounding = kWidgetRounding;
  style.ScrollbarRounding = kWidgetRounding;
  style.WindowRounding = 0;  // panels fill the window
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.ChildBorderSize = 1;
  style.FrameBorderSize = 1;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = kText.vec4();
  c[ImGuiCol_TextDisabled] = kText.vec4();
  c[ImGuiCol_WindowBg] = kPageBackground.vec4();
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = kCardFill.vec4();
  c[ImGuiCol_Border] = kBorder.vec4();
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = kCardFill.vec4();
  c[ImGuiCol_FrameBgHovered] = kHoveredFill.vec4();
  c[ImGuiCol_FrameBgActive] = kPressedFill.vec4();
  c[ImGuiCol_TitleBg] = kCardFill.vec4();
  c[ImGuiCol_TitleBgActive] = kCardFill.vec4();
  c[ImGuiCol_TitleBgCollapsed] = kCardFill.vec4();
  c[ImGuiCol_MenuBarBg] = kCardFill.vec4();
  c[ImGuiCol_ScrollbarBg] = kCardFill.vec4();
  c[ImGuiCol_ScrollbarGrab] = kBorder.vec4();
  c[ImGuiCol_ScrollbarGrabHovered] = Rgb{58, 66, 80}.vec4();
  c[ImGuiCol_ScrollbarGrabActive] = kAccent.vec4();
  c[ImGuiCol_CheckMark] = kAccent.vec4();
  c[ImGuiCol_SliderGrab] = kAccent.vec4();
  c[ImGuiCol_SliderGrabActive] = kAccent.vec4();
  c[ImGuiCol_Button] = kCardFill.vec4();
  c[ImGuiCol_ButtonHovered] = kHoveredFill.vec4();
  c[ImGuiCol_ButtonActive] = kPressedFill.vec4();
  c[ImGuiCol_Header] = kPressedFill.vec4();  // open menus and combos, selected items
  c[ImGuiCol_HeaderHovered] = kHoveredFill.vec4();
  c[ImGuiCol_HeaderActive] = kPressedFill.vec4();
  c[ImGuiCol_Separator] = kSeparator.vec4();
  c[ImGuiCol_SeparatorHovered] = kAccent.vec4();
  c[ImGuiCol_SeparatorActive] = kAccent.vec4();
  c[ImGuiCol_ResizeGrip] = kBorder.vec4();
  c[ImGuiCol_ResizeGripHovered] = kAccent.vec4();
  c[ImGuiCol_ResizeGripActive] = kAccent.vec4();
  c[ImGuiCol_Tab] = kCardFill.vec4();
  c[ImGuiCol_TabHovered] = kHoveredFill.vec4();
  c[ImGuiCol_TabActive] = kPressedFill.vec4();
  c[ImGuiCol_TabUnfocused] = kCardFill.vec4();
  c[ImGuiCol_TabUnfocusedActive] = kPressedFill.vec4();
  c[ImGuiCol_TableHeaderBg] = kCardFill.vec4();
  c[ImGuiCol_TableBorderStrong] = kBorder.vec4();
  c[ImGuiCol_TableBorderLight] = kSeparator.vec4();
  c[ImGuiCol_TextSelectedBg] = kSelectionFill.vec4();
  c[ImGuiCol_NavHighlight] = kAccent.vec4();
  c[ImGuiCol_DragDropTarget] = kAccent.vec4();
  // Dialogs darken the window under them; the toolkit's own haze is a light grey.
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, kDialogBackdropAlpha / 255.0f);
  c[ImGuiCol_NavWindowingDimBg] = ImVec4(0, 0, 0, kDialogBackdropAlpha / 255.0f);
}

}  // namespace mardelion::theme
