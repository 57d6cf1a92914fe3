/*
 * Centres one line of text in the remaining content area by moving the cursor by half the spare
 * width and height. It never moves left of or above the start when the area is smaller than the
 * text.
 */
#include "pages/placeholder.hpp"

#include <imgui.h>

#include <algorithm>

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

}  // namespace mardelion
