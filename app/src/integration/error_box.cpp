/*
 * Shows an error text in a small window of its own when a display is available, and writes it to
 * standard error when there is no display or the window cannot be shown. error_box tries
 * error_window first and falls back to stderr when it returns false. error_window runs a host
 * window whose ui callback draws a modal with the error sign, the caption, the message and an OK
 * button. The button, Enter or Escape sends a Close command, and the result reports whether
 * run_window succeeded.
 */
#include "integration/error_box.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/host.hpp"
#include "integration/icon.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/controls.hpp"
#include "widgets/panels.hpp"

namespace mardelion {
namespace {

// A display counts only when DISPLAY or WAYLAND_DISPLAY is set and non-empty; an empty value
// counts as none.
bool display_exists() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

void write_to_stderr(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

constexpr float kIconSize = 28;
constexpr float kIconGap = 14;
constexpr float kMessageWidth = 330;

// The error sign (a red disc with "!"), the caption and the message beside it.
void draw_message(const std::string& text) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float radius = kIconSize / 2;
  const ImVec2 centre(at.x + radius, at.y + radius);
  draw->AddCircleFilled(centre, radius, theme::kError.u32(), 32);
  const ImVec2 mark = ImGui::CalcTextSize("!");
  draw->AddText(ImVec2(centre.x - mark.x / 2, centre.y - mark.y / 2), theme::kCardFill.u32(), "!");
  // The disc and "!" go straight onto the draw list, which does not move the cursor; this dummy
  // reserves the icon's square so SameLine puts the text beside it.
  ImGui::Dummy(ImVec2(kIconSize, kIconSize));
  ImGui::SameLine(0, kIconGap);
  ImGui::BeginGroup();
  ImGui::TextUnformatted("Mardelion");
  // Wraps the message kMessageWidth pixels past the group's left edge, so long texts stay in a 330
  // px column.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kMessageWidth);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kError.vec4());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(kMessageWidth, 6));
  ImGui::EndGroup();
}

}  // namespace

void error_box(const std::string& text) {
  // No window after all (no display, or the display refused us): the message still reaches someone.
  if (!error_window(text)) write_to_stderr(text);
}

bool error_window(const std::string& text) {
  if (!display_exists()) return false;
  host::WindowOptions options;
  options.title = "Mardelion";
  options.width = 520;
  options.height = 220;
  options.min_width = 360;
  options.min_height = 160;
  options.icon_size = 64;
  options.icon_rgba = render_app_icon(64);
  const Status shown = host::run_window(options, [&text](const host::UiContextPtr&) {
    theme::install_fonts(*ImGui::GetCurrentContext());
    host::AppCallbacks callbacks;
    // Nothing to compute between frames: the window only draws.
    callbacks.logic = [](host::UiContext&) {};
    callbacks.ui = [&text](host::UiContext& ctx) {
      if (!ui::BeginModal("##erreur")) return;
      draw_message(text);
      // The button at the right end, under the text.
      static constexpr const char* kButton = "     OK     ";
      const float button_width = ImGui::CalcTextSize(kButton).x + ImGui::GetStyle().FramePadding.x * 2;
      // Right-aligns the button with the end of the text column, which spans 28 + 14 + 330 = 372
      // px: a 60 px button is shifted 312 px, and one wider than 372 px is not shifted at all.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, kMessageWidth + kIconSize + kIconGap - button_width));
      // Repeat is off, so a held Enter or Escape counts once.
      const bool close = ui::button(kButton).clicked ||
                         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
      if (close) ctx.send(host::command::Close{});
      ui::EndModal(close);
    };
    callbacks.on_exit = [] {};
    return callbacks;
  });
  return shown.ok();
}

}  // namespace mardelion
