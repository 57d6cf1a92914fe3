/*
 * Scans this frame's key presses for Delete, but only when a context exists, no confirmation waits
 * and no widget has the keyboard.
 */
#include "pages/delete_key.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace mardelion {

bool delete_asks_to_end(const AppState& state) {
  if (!state.ctx || state.pending || ImGui::GetActiveID() != 0 || ImGui::GetIO().WantTextInput) return false;
  for (const auto& press : state.ctx->key_presses())
    if (press.key == host::Key::Delete) return true;
  return false;
}

}  // namespace mardelion
