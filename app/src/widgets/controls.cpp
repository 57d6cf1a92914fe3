/*
 * Draws the kit's small controls with ImGui and lays out page header rows. Every button goes
 * through button(), which may wrap a too-wide label and draws the accent border; filled_button
 * pushes four colours and one style variable that chip_button and colored_button pop once it
 * returns. Toolbar keeps a running x and the current line's top and bottom: each place() first
 * reads back the rectangle of the control drawn since the previous call (take_last), then wraps if
 * needed, and the destructor leaves the cursor below the last line. FlowRow and info_row build
 * their layout from SameLine, groups and dummies.
 */
#include "widgets/controls.hpp"

#include <algorithm>
#include <cfloat>
#include <string>

#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion::ui {

namespace {

constexpr float kBarRounding = 3;
constexpr ImU32 kSwitchOn = theme::Rgb{27, 143, 184}.u32();
constexpr ImU32 kSwitchOff = theme::Rgb{58, 66, 80}.u32();
constexpr ImU32 kDarkText = theme::Rgb{8, 20, 26}.u32();
constexpr float kChipRounding = 14;
constexpr float kTitleGap = 10;  // between a page's title and its first control

// ImGui's button with one fill in every state and the theme's border: accent while hovered or
// pressed.
Response filled_button(std::string_view text, ImU32 fill, ImU32 text_color, float rounding) {
  // These four colours and the rounding stay pushed after return: each caller must pop exactly one
  // style variable and four colours.
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
  ImGui::PushStyleColor(ImGuiCol_Text, text_color);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding);
  return button(text);
}

}  // namespace

Response button(std::string_view text) {
  std::string label(text);  // "##" keeps ImGui's meaning: what follows is only an id
  // A label wider than the room left breaks onto lines; the id stays the label's own.
  const float room = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().FramePadding.x * 2;
  // Wraps only when the label is wider than the region, the room is over three font sizes, and no
  // "##" id is present. The "###" suffix takes the id from the original label, so it does not
  // change as the wrap points move.
  if (button_width(text) > ImGui::GetContentRegionAvail().x && room > ImGui::GetFontSize() * 3 &&
      text.find("##") == std::string_view::npos)
    label = wrap_text(text, ImGui::GetFont(), ImGui::GetFontSize(), room) + "###" + label;
  const bool clicked = ImGui::Button(label.c_str());
  Response r;
  r.rect = Rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.id = ImGui::GetItemID();
  r.clicked = clicked;
  r.hovered = ImGui::IsItemHovered();
  // Right-click and double-click are read only while hovered and otherwise stay false.
  if (r.hovered) {
    r.secondary_clicked = ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    r.double_clicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  }
  // Uses the current FrameRounding, which for chip and coloured buttons is still their pushed
  // rounding because the caller pops only after this returns.
  if (r.hovered || ImGui::IsItemActive())
    ImGui::GetWindowDrawList()->AddRect(r.rect.Min, r.rect.Max, theme::kAccent.u32(),
                                        ImGui::GetStyle().FrameRounding, 0, 1.0f);
  return r;
}

void progress_bar(const Rect& rect, float fraction, ImU32 color) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(rect.Min, rect.Max, theme::kSeparator.u32(), kBarRounding);
  // Clamped to [0, 1]. For example, 0.4 on a 200-wide rect fills 80, and 1.7 fills all 200.
  float share = fraction;
  if (!(share > 0)) share = 0;  // negative and NaN
  if (share > 1) share = 1;
  const float filled = share * rect.GetWidth();
  // A fill under one unit is skipped: 0.004 × 200 = 0.8 draws only the track.
  if (filled >= 1)
    draw->AddRectFilled(rect.Min, ImVec2(rect.Min.x + filled, rect.Max.y), color, kBarRounding);
}

void info_row(std::string_view label, std::string_view value) {
  // Must equal the value in info_row_width, or the measured and drawn widths differ.
  constexpr float kMinWidth = 130;
  ImGui::BeginGroup();
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::PushFont(theme::font(theme::FontFamily::Proportional, theme::kSmallTextSize));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.u32());
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PushFont(theme::font(theme::FontFamily::Monospace, 18.0f));
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopFont();
  // Widen the group to its minimum beside the value line.
  const float used = ImGui::GetItemRectMax().x - left;
  if (used < kMinWidth) {
    ImGui::SameLine(0, 0);
    ImGui::Dummy(ImVec2(kMinWidth - used, 1));
  }
  ImGui::EndGroup();
}

float info_row_width(std::string_view label, std::string_view value) {
  constexpr float kMinWidth = 130;
  float width = kMinWidth;
  // A font that theme::font does not return is not measured, so that line counts only through the
  // 130 minimum.
  if (ImFont* small = theme::font(theme::FontFamily::Proportional, theme::kSmallTextSize))
    width = std::max(width, small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, label.data(), label.data() + label.size()).x);
  if (ImFont* mono = theme::font(theme::FontFamily::Monospace, 18.0f))
    width = std::max(width, mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, value.data(), value.data() + value.size()).x);
  return width;
}

void page_heading(std::string_view text) { strong_text(text, theme::kHeadingSize); }

void strong_text(std::string_view text, float size, float wrap_width) {
  ImFont* font = theme::font(theme::FontFamily::Strong, size);
  if (font) ImGui::PushFont(font);
  // PushTextWrapPos takes a window-local x. 0 wraps at the region's right edge.
  ImGui::PushTextWrapPos(wrap_width > 0 ? ImGui::GetCursorPosX() + wrap_width : 0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  if (font) ImGui::PopFont();
}

float button_width(std::string_view label) {
  // Text after "##" is not counted. The current font is used, so a caller measuring another face
  // must push it first, as colored_button_width does.
  return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x + ImGui::GetStyle().FramePadding.x * 2;
}

float colored_button_width(std::string_view label) {
  ImFont* strong = theme::font(theme::FontFamily::Strong, theme::kButtonTextSize);
  if (strong) ImGui::PushFont(strong);
  const float width = button_width(label);
  if (strong) ImGui::PopFont();
  return width;
}

Toolbar::Toolbar(std::string_view title) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  left_ = at.x;
  // At least 1 wide, so fit() and line_width() never become zero or negative.
  right_ = at.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  gap_ = ImGui::GetStyle().ItemSpacing.x;
  x_ = left_;
  line_top_ = at.y;
  line_bottom_ = at.y + ImGui::GetFrameHeight();
  if (title.empty()) return;
  // The title sits on the controls' middle line; a title taller than them sets the line.
  ImFont* font = theme::font(theme::FontFamily::Strong, theme::kHeadingSize);
  const float height = font ? font->FontSize : ImGui::GetTextLineHeight();
  // Centres the heading in one frame height. With frame 26 and heading 22 it moves down 2, and a
  // heading taller than the frame sits at the top while line_bottom_ grows to it.
  ImGui::SetCursorScreenPos(ImVec2(left_, line_top_ + std::max(0.0f, (ImGui::GetFrameHeight() - height) / 2)));
  page_heading(title);
  x_ = ImGui::GetItemRectMax().x + kTitleGap;
  line_bottom_ = std::max(line_bottom_, ImGui::GetItemRectMax().y);
  any_ = true;
}

Toolbar::~Toolbar() {
  // Takes the last control first, so line_bottom_ covers it. The zero-size dummy then registers
  // the cursor move, so following items start below the row.
  take_last();
  ImGui::SetCursorScreenPos(ImVec2(left_, line_bottom_));
  ImGui::Dummy(ImVec2(0, 0));
}

float Toolbar::room() {
  // Called before reading x_, so the control drawn since the last place() is counted.
  take_last();
  return std::max(right_ - x_, 0.0f);
}

float Toolbar::fit(float width) const { return std::min(width, right_ - left_); }

void Toolbar::take_last() {
  if (!pending_) return;
  pending_ = false;
  // Assumes the last submitted item is the control placed by place(). Any other item drawn in
  // between would be read instead.
  x_ = ImGui::GetItemRectMax().x + gap_;
  line_bottom_ = std::max(line_bottom_, ImGui::GetItemRectMax().y);
}

void Toolbar::place(float width, bool text) {
  take_last();
  // The first control never wraps, even when wider than the line. The 0.5 tolerance keeps an exact
  // fit on the line despite float rounding.
  if (any_ && x_ + width > right_ + 0.5f) {
    line_top_ = line_bottom_ + ImGui::GetStyle().ItemSpacing.y;
    line_bottom_ = line_top_ + ImGui::GetFrameHeight();
    x_ = left_;
  }
  any_ = true;
  pending_ = true;
  // A text label is lowered by the frame padding so it lines up with the text inside framed
  // controls.
  ImGui::SetCursorScreenPos(ImVec2(x_, line_top_ + (text ? ImGui::GetStyle().FramePadding.y : 0.0f)));
}

void Toolbar::place_end(float width) {
  take_last();
  // Wraps as place() does, but sets neither any_ nor pending_. The following place() calls
  // position the group.
  if (any_ && x_ + width > right_ + 0.5f) {
    line_top_ = line_bottom_ + ImGui::GetStyle().ItemSpacing.y;
    line_bottom_ = line_top_ + ImGui::GetFrameHeight();
    x_ = left_;
  }
  // Pushes the group to the right edge. With right_ 800, width 200 and x_ 350, x_ becomes 600; an
  // x_ already past 600 stays.
  x_ = std::max(x_, right_ - width);
}

void muted_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.u32());
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The right edge is fixed when the row is created.
FlowRow::FlowRow(float gap)
    : right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x),
      gap_(gap >= 0 ? gap : ImGui::GetStyle().ItemSpacing.x) {}

void FlowRow::place(float width) {
  // The check uses the previous item's rectangle. The first block, or one that does not fit, keeps
  // ImGui's default of starting a new line.
  if (placed_ && ImGui::GetItemRectMax().x + gap_ + width <= right_) ImGui::SameLine(0, gap_);
  placed_ = true;
}

Response toggle_switch(bool& on) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // A window that skips items returns an empty response with nothing drawn or flipped.
  if (window->SkipItems) return {};
  const ImGuiID id = window->GetID(&on);  // the flag it edits tells switches apart
  const ImVec2 pos = window->DC.CursorPos;
  const Rect rect(pos, ImVec2(pos.x + 40, pos.y + 22));
  ImGui::ItemSize(rect.GetSize());
  // A clipped switch still takes its space and returns its rect and id, but cannot be clicked or
  // drawn.
  if (!ImGui::ItemAdd(rect, id)) return Response{rect, id};
  Response r = item_response(rect, id, true);
  if (r.clicked) {
    on = !on;
    r.changed = true;
    ImGui::MarkItemEdited(id);
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(rect.Min, rect.Max, on ? kSwitchOn : kSwitchOff, 11);
  // The knob's centre is 11 from the end it rests at, matching the track's corner radius.
  const float knob_x = on ? rect.Max.x - 11 : rect.Min.x + 11;
  draw->AddCircleFilled(ImVec2(knob_x, (rect.Min.y + rect.Max.y) * 0.5f), 8, IM_COL32_WHITE);
  if (r.has_focus)
    draw->AddRect(ImVec2(rect.Min.x - 2, rect.Min.y - 2), ImVec2(rect.Max.x + 2, rect.Max.y + 2),
                  theme::kAccent.u32(), 12, 0, 1.0f);
  return r;
}

bool chip_button(bool active, std::string_view text) {
  const ImU32 fill = active ? theme::kSelectionFill.u32() : theme::kCardFill.u32();
  const Response r = filled_button(text, fill, theme::kText.u32(), kChipRounding);
  // Pops what filled_button left pushed.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return r.clicked;
}

Response colored_button(std::string_view text, ImU32 fill) {
  ImFont* strong = theme::font(theme::FontFamily::Strong, theme::kButtonTextSize);
  if (strong) ImGui::PushFont(strong);
  const Response r = filled_button(text, fill, kDarkText, theme::kWidgetRounding);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  // The font is popped last because it was pushed before filled_button's colours.
  if (strong) ImGui::PopFont();
  return r;
}

void spinner(float radius) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float size = radius * 2 + 4;
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(at.x + size / 2, at.y + size / 2);
  // The arc turns 6 radians per second and spans 4.2 radians. It is drawn around the centre of the
  // square that Dummy reserved from the saved cursor.
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 4.2f, 24);
  draw->PathStroke(theme::kAccent.u32(), 0, 2.5f);
}

}  // namespace mardelion::ui
