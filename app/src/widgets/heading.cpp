/*
 * Draws a page's title in the heading font and the theme's text colour, then pops both styles so
 * later text is unaffected.
 */
#include "widgets/heading.hpp"

#include <imgui.h>

#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace mardelion::ui {

void page_heading(std::string_view text) {
  ImFont* font = theme::font(theme::FontFamily::Proportional, theme::kHeadingSize);
  // A null font leaves the current font in use, and the matching pop is skipped so the font stack
  // stays balanced.
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kText.vec4());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

}  // namespace mardelion::ui
