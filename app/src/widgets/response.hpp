#pragma once
// What an interactive piece of the widget kit reports for the frame.

#include <imgui.h>
#include <imgui_internal.h>

namespace mardelion::ui {

using Rect = ImRect;

struct Response {
  Rect rect;
  ImGuiID id = 0;
  bool hovered = false;
  bool clicked = false;            // primary button released over it
  bool secondary_clicked = false;  // right button released over it
  bool double_clicked = false;
  bool changed = false;            // the value it edits changed
  bool has_focus = false;          // keyboard focus (navigation)
};

// Draws the rest of this frame as if the pointer were away from the window: nothing is hovered,
// and what waits for the pointer to leave (held rows, the anomaly banner) does not wait.
void pointer_away();

// Fills the pointer part of a response for an item already added with ItemAdd.
Response item_response(const Rect& rect, ImGuiID id, bool clickable);

}  // namespace mardelion::ui
