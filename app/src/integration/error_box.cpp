#include "integration/error_box.hpp"

#include <imgui.h>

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

bool display_exists() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

void write_to_stderr(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace

void error_box(const std::string& text) {
  if (!display_exists()) {
    write_to_stderr(text);
    return;
  }
  host::WindowOptions options;
  options.title = "Mardelion";
  options.width = 460;
  options.height = 190;
  options.min_width = 360;
  options.min_height = 160;
  options.icon_size = 64;
  options.icon_rgba = render_app_icon(64);
  const Status shown = host::run_window(options, [&text](const host::UiContextPtr&) {
    theme::install_fonts(*ImGui::GetCurrentContext());
    host::AppCallbacks callbacks;
    callbacks.logic = [](host::UiContext&) {};
    callbacks.ui = [&text](host::UiContext& ctx) {
      if (!ui::BeginModal("##erreur")) return;
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380);
      ImGui::PushStyleColor(ImGuiCol_Text, theme::kError.vec4());
      ImGui::TextUnformatted(text.c_str());
      ImGui::PopStyleColor();
      ImGui::PopTextWrapPos();
      ImGui::Spacing();
      const bool close = ui::button("OK").clicked || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
      if (close) ctx.send(host::command::Close{});
      ui::EndModal(close);
    };
    callbacks.on_exit = [] {};
    return callbacks;
  });
  // No window after all (the display refused us): the message still reaches someone.
  if (!shown) write_to_stderr(text);
}

}  // namespace mardelion
