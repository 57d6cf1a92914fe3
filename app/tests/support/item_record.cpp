/*
 * Records every ImGui item that has an id while an ItemRecorder exists. The wrapped ItemAdd calls
 * the real one first, so `shown` holds its clip result, and then stores the item with its window's
 * current and inner clip rectangles. The most recently constructed recorder is the active one.
 */
#include "support/item_record.hpp"

namespace mardelion::testing {
namespace {

ItemRecorder* active_recorder = nullptr;

}  // namespace

ItemRecorder::ItemRecorder() { active_recorder = this; }

ItemRecorder::~ItemRecorder() {
  // A later recorder may have taken over by now; in that case this one leaves it active.
  if (active_recorder == this) active_recorder = nullptr;
}

}  // namespace mardelion::testing

// ImGui::ItemAdd(const ImRect&, ImGuiID, const ImRect*, ImGuiItemFlags), as the linker names it.
extern "C" bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags extra_flags);

extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags extra_flags) {
  const bool shown = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, extra_flags);
  using mardelion::testing::active_recorder;
  if (active_recorder && id != 0) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    active_recorder->add({id, bb, window, window->ClipRect, window->InnerClipRect, shown});
  }
  return shown;
}
