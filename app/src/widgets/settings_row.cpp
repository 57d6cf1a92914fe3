/*
 * Draws settings-card pieces: a thin separator line, and a toggle row that lays out a wrapped
 * title and an optional muted description on the left, then places the switch at the row's right
 * end in screen coordinates. Afterwards the cursor moves below whichever of the two is taller. The
 * row returns the switch's changed flag.
 */
#include "widgets/settings_row.hpp"

#include <imgui.h>

#include <algorithm>

#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"

namespace mardelion::ui {

namespace {

constexpr float kSwitchRoom = 56;  // the switch (40) and its margin
constexpr float kSwitchWidth = 40;

}  // namespace

void card_separator() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  // The line sits one point down inside the 3-point-tall space that the Dummy reserves for it.
  const float y = at.y + 1;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + width, y), theme::kSeparator.u32(), 1);
  ImGui::Dummy(ImVec2(width, 3));
}

bool settings_row(const char* title, const char* description, bool& flag) {
  card_separator();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  // The text keeps at least 120 points even in a narrow card. For example, a width of 300 gives
  // text 244 and the switch at 260 (the larger of 300-40 and 244+8). A width of 150 gives text 120
  // and the switch at 128, past the card's right end.
  const float text_width = std::max(width - kSwitchRoom, 120.0f);
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
  ImGui::TextUnformatted(title);
  // A null or empty description draws nothing below the title.
  if (description && *description) {
    ImFont* small = theme::font(theme::FontFamily::Proportional, theme::kSmallTextSize);
    if (small) ImGui::PushFont(small);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
    wrapped_text(description);
    ImGui::PopStyleColor();
    if (small) ImGui::PopFont();
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // Read now, while the group is the last item, before the switch replaces the last item rect.
  const float bottom = ImGui::GetItemRectMax().y;
  // The switch at the row's right end, in screen terms: groups and cards shift window offsets.
  ImGui::SetCursorScreenPos(ImVec2(top.x + std::max(width - kSwitchWidth, text_width + 8), top.y));
  const bool changed = toggle_switch(flag).changed;
  // Below the taller of the text and the switch.
  ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(bottom, ImGui::GetItemRectMax().y) + ImGui::GetStyle().ItemSpacing.y));
  // The Dummy commits the moved cursor as an item, so the window's content size and the next row
  // start below this one.
  ImGui::Dummy(ImVec2(0, 0));
  return changed;
}

}  // namespace mardelion::ui
