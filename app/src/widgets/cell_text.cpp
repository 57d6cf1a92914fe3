#include "widgets/cell_text.hpp"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "text/no_break_spaces.hpp"
#include "text/one_line.hpp"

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

// The line itself when it fits, else its longest prefix, cut at a character boundary, that
// leaves room for "…", followed by it; nothing when not even "…" fits (a glyph cut at the edge
// would show as something else, "…" as "..").
std::string fit_line(std::string line, ImFont* font, float size, float max_width) {
  if (text_width(font, size, line) <= max_width) return line;
  const float room = max_width - text_width(font, size, kEllipsis);
  if (room < 0) return {};
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < line.size(); ++i)
    if (!is_continuation(line[i])) cuts.push_back(i);
  std::size_t low = 0, high = cuts.size();  // cuts[0, low) fit; cuts[high, …) do not
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (text_width(font, size, std::string_view(line).substr(0, cuts[mid])) <= room)
      low = mid + 1;
    else
      high = mid;
  }
  std::string cut = low == 0 ? std::string() : line.substr(0, cuts[low - 1]);
  return cut + std::string(kEllipsis);
}

}  // namespace

std::string fit_text(std::string_view text, const FontSpec& font_spec, float max_width) {
  return fit_line(one_line(text), font_for(font_spec), font_spec.size, max_width);
}

std::string field_hint(std::string_view hint, float field_width) {
  const float room = field_width - 2 * ImGui::GetStyle().FramePadding.x;
  return fit_line(one_line(hint), ImGui::GetFont(), ImGui::GetFontSize(), room);
}

std::string wrap_text(std::string_view text, ImFont* font, float size, float max_width) {
  const std::string line = with_no_break_spaces(one_line(text));
  std::string out;
  out.reserve(line.size() + line.size() / 16);
  std::size_t start = 0;                          // first byte of the current line
  std::size_t last_break = std::string::npos;     // where the line may end, the byte after it
  float width = 0;                                // of [start, i)
  float width_at_break = 0;                       // of [start, last_break)
  for (std::size_t i = 0; i < line.size();) {
    std::size_t next = i + 1;
    while (next < line.size() && is_continuation(line[next])) ++next;
    const float advance = text_width(font, size, std::string_view(line).substr(i, next - i));
    if (width + advance > max_width && i > start) {
      const bool at_break = last_break != std::string::npos && last_break > start;
      const std::size_t cut = at_break ? last_break : i;
      out.append(line, start, cut - start);
      out += '\n';
      width = at_break ? width - width_at_break : 0;
      start = cut;
      last_break = std::string::npos;
      width_at_break = 0;
      continue;  // the same character again, now on the new line
    }
    width += advance;
    const char c = line[i];
    // A '/' or '-' that begins a word ("/tmp", "-x") stays with it: a line never ends on it.
    const bool begins_word = i == 0 || line[i - 1] == ' ';
    if (c == ' ' || c == ',' || c == ';' || ((c == '/' || c == '\\' || c == '-') && !begins_word)) {
      last_break = next;
      width_at_break = width;
    }
    i = next;
  }
  out.append(line, start, std::string::npos);
  return out;
}

std::string wrap_title(std::string_view text, const FontSpec& font_spec, float max_width) {
  ImFont* font = font_for(font_spec);
  const float size = font_spec.size;
  const std::string glued = with_no_break_spaces(one_line(text));
  const float space = text_width(font, size, " ");
  std::string out;
  float line_width = 0;
  bool line_empty = true;
  for (std::size_t start = 0; start <= glued.size();) {
    std::size_t end = glued.find(' ', start);
    if (end == std::string::npos) end = glued.size();
    std::string word = glued.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    float width = text_width(font, size, word);
    if (width > max_width) {
      // Too long for any line: cut with "…", the sign glued to its end kept ("… ?").
      std::string tail;
      const std::size_t glue = word.rfind(kNoBreakSpace);
      if (glue != std::string::npos && word.size() - glue - kNoBreakSpace.size() <= 2) {
        tail = word.substr(glue);
        word.resize(glue);
      }
      word = fit_line(std::move(word), font, size, std::max(max_width - text_width(font, size, tail), 0.0f)) + tail;
      width = text_width(font, size, word);
    }
    if (!line_empty && line_width + space + width <= max_width) {
      out += ' ';
      out += word;
      line_width += space + width;
      continue;
    }
    if (!line_empty) out += '\n';
    out += word;
    line_width = width;
    line_empty = false;
  }
  return out;
}

void wrapped_text(std::string_view text) {
  const std::string glued = with_no_break_spaces(text);
  ImGui::TextWrapped("%s", glued.c_str());
}

WrappedText wrap_text_capped(std::string_view text, ImFont* font, float size, float max_width,
                             std::size_t max_lines) {
  // Each paragraph wrapped on its own; the line breaks wrap_text adds take no character away.
  std::vector<std::string> lines;
  std::vector<bool> paragraph_end;  // whether a line ends its paragraph
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string wrapped = wrap_text(text.substr(start, end == std::string_view::npos ? end : end - start), font,
                                          size, max_width);
    for (std::size_t from = 0;;) {
      const std::size_t to = wrapped.find('\n', from);
      lines.push_back(wrapped.substr(from, to == std::string::npos ? to : to - from));
      paragraph_end.push_back(to == std::string::npos);
      if (to == std::string::npos) break;
      from = to + 1;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  max_lines = std::max<std::size_t>(max_lines, 1);
  WrappedText out;
  if (lines.size() > max_lines) {
    out.cut = true;
    std::string rest;
    for (std::size_t i = max_lines - 1; i < lines.size(); ++i) {
      rest += lines[i];
      if (paragraph_end[i] && i + 1 < lines.size()) rest += ' ';
    }
    lines.resize(max_lines);
    lines.back() = fit_line(std::move(rest), font, size, max_width);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.text += '\n';
    out.text += lines[i];
  }
  return out;
}

float text_width(std::string_view text, const FontSpec& font_spec) {
  ImFont* font = font_for(font_spec);
  return font->CalcTextSizeA(font_spec.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void cell_text(const Rect& cell, Alignment alignment, std::string_view text, const FontSpec& font_spec,
               ImU32 color) {
  if (text.empty() || cell.GetWidth() < 4) return;
  // Only the part of the cell in view takes the text: a column half scrolled out, or under the
  // table's kept first column, shows what fits of it with "…", never a glyph cut at the edge.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  Rect rect = cell;
  rect.Min.x = std::max(rect.Min.x, draw->GetClipRectMin().x);
  rect.Max.x = std::min(rect.Max.x, draw->GetClipRectMax().x);
  if (rect.GetWidth() < 4) return;
  const std::string line = fit_text(text, font_spec, rect.GetWidth());
  if (line.empty()) return;
  ImFont* font = font_for(font_spec);
  const ImVec2 size = font->CalcTextSizeA(font_spec.size, FLT_MAX, 0.0f, line.c_str());
  ImVec2 pos = rect.Min;
  if (alignment.horizontal == HAlign::Center) pos.x += (rect.GetWidth() - size.x) * 0.5f;
  if (alignment.horizontal == HAlign::Right) pos.x = rect.Max.x - size.x;
  if (alignment.vertical == VAlign::Center) pos.y += (rect.GetHeight() - size.y) * 0.5f;
  if (alignment.vertical == VAlign::Bottom) pos.y = rect.Max.y - size.y;
  pos = ImFloor(pos);  // whole pixels keep glyphs sharp; never moves past the right edge
  draw->PushClipRect(rect.Min, rect.Max, true);
  draw->AddText(font, font_spec.size, pos, color, line.c_str());
  draw->PopClipRect();
}

void cell_text_13(const Rect& rect, bool numeric, std::string_view text, ImU32 color) {
  cell_text(rect, {numeric ? HAlign::Right : HAlign::Left, VAlign::Center}, text,
            FontSpec{theme::FontFamily::Proportional, 13.0f}, color);
}

}  // namespace mardelion::ui
