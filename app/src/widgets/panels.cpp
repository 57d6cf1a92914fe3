#include "widgets/panels.hpp"

#include <algorithm>

namespace mardelion::ui {

namespace {

constexpr float kModalMargin = 8;  // between a dialog and the window's edges

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

bool begin_panel(const char* id, const Rect& rect, const PanelFrame& frame) {
  ImGui::SetNextWindowPos(rect.Min);
  ImGui::SetNextWindowSize(rect.GetSize());
  ImGui::PushStyleColor(ImGuiCol_WindowBg, frame.fill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.inner_margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool open = ImGui::Begin(id, nullptr, kPanelFlags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  return open;
}

}  // namespace

Rect window_area() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  return Rect(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y));
}

bool BeginSidePanel(const char* id, Rect& area, float width, const PanelFrame& frame) {
  const float taken = std::clamp(width, 0.0f, std::max(area.GetWidth(), 0.0f));
  const Rect panel(area.Min, ImVec2(area.Min.x + taken, area.Max.y));
  area.Min.x += taken;
  return begin_panel(id, panel, frame);
}

bool BeginCentralPanel(const char* id, const Rect& area, const PanelFrame& frame) {
  return begin_panel(id, area, frame);
}

void EndPanel() { ImGui::End(); }

bool BeginModal(const char* id, ModalInfo* info) {
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const Rect area = window_area();
  ImGui::SetNextWindowPos(area.GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(std::max(area.GetWidth() - 2 * kModalMargin, 1.0f),
                                                           std::max(area.GetHeight() - 2 * kModalMargin, 1.0f)));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupModal(id, nullptr, flags)) return false;
  if (info) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* self = ImGui::GetCurrentWindow();
    *info = ModalInfo{};
    info->topmost = ImGui::GetTopMostPopupModal() == self;
    for (int i = 0; i < g.OpenPopupStack.Size; ++i)
      if (g.OpenPopupStack[i].Window == self) info->popup_above = i + 1 < g.OpenPopupStack.Size;
    info->backdrop_clicked =
        ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !info->popup_above &&
        !ImGui::IsMouseHoveringRect(self->Pos, ImVec2(self->Pos.x + self->Size.x, self->Pos.y + self->Size.y), false);
  }
  return true;
}

float modal_content_width(float preferred) {
  const float room = window_area().GetWidth() - 2 * (kModalMargin + ImGui::GetStyle().WindowPadding.x);
  return std::max(std::min(preferred, room), 1.0f);
}

bool menu_on_top() {
  const ImGuiContext& g = *GImGui;
  if (g.OpenPopupStack.Size == 0) return false;
  const ImGuiWindow* top = g.OpenPopupStack.back().Window;
  return top && !(top->Flags & ImGuiWindowFlags_Modal);
}

void close_top_menu() {
  if (menu_on_top()) ImGui::ClosePopupToLevel(GImGui->OpenPopupStack.Size - 1, true);
}

void EndModal(bool close) {
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace mardelion::ui
