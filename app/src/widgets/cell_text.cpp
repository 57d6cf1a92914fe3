#include "widgets/cell_text.hpp"

#include <cfloat>
#include <vector>

namespace mardelion::ui {

namespace {

constexpr std::string_view kEllipsis = "…";

ImFont* font_for(const FontSpec& font_spec) {
  ImFont* f = theme::font(font_spec.family, font_spec.size);
  return f ? f : ImGui::GetFont();
}

float text_width(ImFont* font, float size, std::string_view text) {
  if (text.empty()) return 0;
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string fit_text(std::string_view text, const FontSpec& font_spec, float max_width) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  ImFont* font = font_for(font_spec);
  if (text_width(font, font_spec.size, line) <= max_width) return line;

  // Longest prefix, cut at a character boundary, that leaves room for the ellipsis.
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < line.size(); ++i)
    if (!is_continuation(line[i])) cuts.push_back(i);
  const float room = max_width - text_width(font, font_spec.size, kEllipsis);
  std::size_t low = 0, high = cuts.size();  // cuts[0, low) fit; cuts[high, …) do not
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (text_width(font, font_spec.size, std::string_view(line).substr(0, cuts[mid])) <= room)
      low = mid + 1;
    else
      high = mid;
  }
  std::string cut = low == 0 ? std::string() : line.substr(0, cuts[low - 1]);
  return cut + std::string(kEllipsis);
}

void cell_text(const Rect& rect, Alignment alignment, std::string_view text, const FontSpec& font_spec,
               ImU32 color) {
  if (text.empty() || rect.GetWidth() < 4) return;
  const std::string line = fit_text(text, font_spec, rect.GetWidth());
  ImFont* font = font_for(font_spec);
  const ImVec2 size = font->CalcTextSizeA(font_spec.size, FLT_MAX, 0.0f, line.c_str());
  ImVec2 pos = rect.Min;
  if (alignment.horizontal == HAlign::Center) pos.x += (rect.GetWidth() - size.x) * 0.5f;
  if (alignment.horizontal == HAlign::Right) pos.x = rect.Max.x - size.x;
  if (alignment.vertical == VAlign::Center) pos.y += (rect.GetHeight() - size.y) * 0.5f;
  if (alignment.vertical == VAlign::Bottom) pos.y = rect.Max.y - size.y;
  pos = ImFloor(pos);  // whole pixels keep glyphs sharp; never moves past the right edge
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(rect.Min, rect.Max, true);
  draw->AddText(font, font_spec.size, pos, color, line.c_str());
  draw->PopClipRect();
}

void cell_text_13(const Rect& rect, bool numeric, std::string_view text, ImU32 color) {
  cell_text(rect, {numeric ? HAlign::Right : HAlign::Left, VAlign::Center}, text,
            FontSpec{theme::FontFamily::Proportional, 13.0f}, color);
}

}  // namespace mardelion::ui
