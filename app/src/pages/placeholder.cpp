#include "pages/placeholder.hpp"

#include <imgui.h>

#include <string>

#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace mardelion {

void first_sample_placeholder() {
  static constexpr const char* kText = "Premier relevé en cours…";
  const ImVec2 size = ImGui::CalcTextSize(kText);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, (avail.x - size.x) / 2),
                             start.y + std::max(0.0f, (avail.y - size.y) / 2)));
  ImGui::TextUnformatted(kText);
}

void placeholder_page(Page page) {
  const std::string title(page_title(page));
  if (ImFont* heading = theme::font(theme::FontFamily::Proportional, theme::kHeadingSize)) {
    ImGui::PushFont(heading);
    ImGui::TextUnformatted(title.c_str());
    ImGui::PopFont();
  } else {
    ImGui::TextUnformatted(title.c_str());
  }
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ImGui::TextUnformatted("Cette page arrive avec une prochaine version.");
  ImGui::PopStyleColor();
}

}  // namespace mardelion
