#pragma once
// Panels that tile the window and modal dialogs over a dimmed backdrop.
//
//   ui::Rect area = ui::window_area();
//   if (ui::BeginSidePanel("##nav", area, 92, {navigation_fill, {6, 10}})) { ... }
//   ui::EndPanel();
//   if (ui::BeginCentralPanel("##page", area, {page_fill, {16, 10}})) { ... }
//   ui::EndPanel();

#include "widgets/response.hpp"

namespace mardelion::ui {

struct PanelFrame {
  ImU32 fill = 0;
  ImVec2 inner_margin;  // horizontal (left and right), vertical (top and bottom)
};

// The whole window (ImGui's main viewport).
Rect window_area();

// A panel along the left edge of area, width wide and as high as area, which then keeps what
// is right of it. EndPanel must follow, whatever this returns.
bool BeginSidePanel(const char* id, Rect& area, float width, const PanelFrame& frame);
// A panel over all of area.
bool BeginCentralPanel(const char* id, const Rect& area, const PanelFrame& frame);
void EndPanel();

struct ModalInfo {
  bool backdrop_clicked = false;  // a primary click outside the dialog in this frame
  bool topmost = false;           // no other modal dialog above this one
  bool popup_above = false;       // a popup (menu, combo) of the dialog is open
};

// A modal dialog centred in the window, shown while this is called every frame (it opens
// itself). It is never larger than the window less a margin: taller content scrolls. When it
// returns true, EndModal must follow; EndModal(true) closes it.
bool BeginModal(const char* id, ModalInfo* info = nullptr);
void EndModal(bool close = false);

// Whether the top-most open popup is a menu (a context menu, a submenu, a combo's list) rather
// than a modal dialog.
bool menu_on_top();
// Closes the top-most open popup when it is a menu (its own submenus with it; the menu that
// opened it stays). After a submenu closed so, none of that menu's submenus opens by hovering
// until the pointer moves (see BeginSubmenu).
void close_top_menu();

// ImGui::BeginMenu inside a menu, except that after Escape closed one of the menu's submenus
// none opens by the pointer resting where it was (the closed submenu may have covered the
// menu's other items): only once the pointer moves, or by a click on the item. When it returns
// true, ImGui::EndMenu must follow.
bool BeginSubmenu(const char* label);

// The width a dialog's content takes: the width asked for, or less in a narrower window.
float modal_content_width(float preferred);

}  // namespace mardelion::ui
