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

namespace {

// Where a menu keeps, in its window's own storage, the pointer's place when Escape closed one of
// its submenus.
struct EscapeMark {
  ImGuiID set, x, y;
};

EscapeMark escape_mark(const ImGuiWindow& menu) {
  return {ImHashStr("fermé par Échap", 0, menu.ID), ImHashStr("Échap x", 0, menu.ID), ImHashStr("Échap y", 0, menu.ID)};
}

// Whether the pointer still rests where it was when Escape closed a submenu of this menu; once
// it has moved, the mark is gone.
bool resting_since_escape(ImGuiWindow& menu) {
  ImGuiStorage& storage = menu.StateStorage;
  const EscapeMark mark = escape_mark(menu);
  if (!storage.GetBool(mark.set)) return false;
  const ImVec2 at = ImGui::GetMousePos();
  if (at.x == storage.GetFloat(mark.x) && at.y == storage.GetFloat(mark.y)) return true;
  storage.SetBool(mark.set, false);
  return false;
}

}  // namespace

void close_top_menu() {
  if (!menu_on_top()) return;
  ImGuiContext& g = *GImGui;
  const int top = g.OpenPopupStack.Size - 1;
  const ImGuiPopupData& closing = g.OpenPopupStack[top];
  if (top > 0 && closing.Window && (closing.Window->Flags & ImGuiWindowFlags_ChildMenu))
    if (ImGuiWindow* menu = g.OpenPopupStack[top - 1].Window) {
      const EscapeMark mark = escape_mark(*menu);
      menu->StateStorage.SetBool(mark.set, true);
      menu->StateStorage.SetFloat(mark.x, g.IO.MousePos.x);
      menu->StateStorage.SetFloat(mark.y, g.IO.MousePos.y);
    }
  ImGui::ClosePopupToLevel(top, true);
}

bool BeginSubmenu(const char* label) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow& menu = *g.CurrentWindow;
  if (!resting_since_escape(menu) || ImGui::IsPopupOpen(menu.GetID(label), ImGuiPopupFlags_None))
    return ImGui::BeginMenu(label);
  // BeginMenu opens a submenu whose item is hovered: in this call nothing is hovered.
  ImGuiWindow* const hovered = g.HoveredWindow;
  g.HoveredWindow = nullptr;
  const bool open = ImGui::BeginMenu(label);  // the keyboard may still open it
  g.HoveredWindow = hovered;
  if (open) return true;
  // A click on the item opens it. Where the item is, whichever window the pointer is seen in:
  // the submenu, closed this frame, may still be.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()))
    ImGui::OpenPopup(label);  // shown from the next frame, as BeginMenu's own click does
  return false;
}

void EndModal(bool close) {
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace mardelion::ui
