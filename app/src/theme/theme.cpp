#include "theme/theme.hpp"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "theme/palette.hpp"

namespace mardelion::theme {

namespace {

constexpr float kProportionalSizes[] = {kBodyTextSize, kSmallTextSize, 13.0f, 15.0f, 16.0f, 18.0f, kHeadingSize};
constexpr float kMonospaceSizes[] = {kMonospaceSize, 13.0f, 18.0f, 22.0f};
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

std::vector<char> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return {};
  return bytes;
}

void name_font(ImFontConfig& config, const char* tag, float size) {
  std::snprintf(config.Name, sizeof config.Name, "%s%.1f", tag, size);
}

// Every size of one family from one file. The atlas owns a single copy of the file: the first
// font's config frees it, the others only point at it, and nothing reads it after the build.
void add_family(ImFontAtlas& atlas, const std::string& path, const char* tag, const float* sizes,
                int count, const ImWchar* ranges, int oversample) {
  const std::vector<char> bytes = read_whole_file(path);
  void* data = nullptr;
  if (!bytes.empty()) {
    data = IM_ALLOC(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
  }
  for (int i = 0; i < count; ++i) {
    ImFontConfig config;
    name_font(config, tag, sizes[i]);
    if (!data) {
      // No file: ImGui's built-in font at this size, so text still shows.
      config.SizePixels = sizes[i];
      atlas.AddFontDefault(&config);  // keeps the name given above
      continue;
    }
    config.FontDataOwnedByAtlas = (i == 0);
    config.OversampleH = oversample;
    config.OversampleV = 1;
    atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), sizes[i], &config, ranges);
  }
}

bool font_is(const ImFont* font, const char* tag) {
  return font->ConfigData && std::strncmp(font->ConfigData->Name, tag, std::strlen(tag)) == 0;
}

}  // namespace

const ImWchar* glyph_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1 (· °)
      0x0100, 0x024F,  // Latin Extended-A and -B (œ)
      0x2000, 0x206F,  // General Punctuation (— … ’ and the narrow spaces)
      0x20AC, 0x20AC,  // €
      0x2190, 0x2193,  // ← ↑ → ↓
      0x25A0, 0x25FF,  // Geometric Shapes (▲ ▼ ●)
      0xFFFD, 0xFFFD,  // replacement character of repaired UTF-8
      0,
  };
  return ranges;
}

const ImWchar* strong_glyph_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x007E,  // Basic Latin
      0x00A0, 0x017F,  // Latin-1 (· and the no-break space), Latin Extended-A (œ, names)
      0x2000, 0x200A,  // the typographic spaces
      0x2010, 0x2027,  // dashes, quotation marks, bullet, "…"
      0x202F, 0x202F,  // narrow no-break space
      0x2039, 0x203A,  // single guillemets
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

void install_fonts(ImGuiContext& context, const FontFiles& files) {
  ContextScope scope(context);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  atlas.Clear();
  // The proportional body size goes first: ImGui's default font is the atlas's first.
  add_family(atlas, files.proportional, kProportionalTag, kProportionalSizes,
             static_cast<int>(std::size(kProportionalSizes)), glyph_ranges(), 2);
  add_family(atlas, files.monospace, kMonospaceTag, kMonospaceSizes,
             static_cast<int>(std::size(kMonospaceSizes)), glyph_ranges(), 2);
  // Strong text is short titles and names drawn at whole pixels: no horizontal oversampling,
  // and fewer ranges, keep the atlas at the size it had with two faces.
  add_family(atlas, files.strong, kStrongTag, kStrongSizes, static_cast<int>(std::size(kStrongSizes)),
             strong_glyph_ranges(), 1);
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
