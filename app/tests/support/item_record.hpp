#pragma once
// The toolkit's own record of every item a frame submits: ImGui::ItemAdd is wrapped at link
// time (the app_tests target links with --wrap for it), so the items of ImGui's widgets and of
// the widget kit alike are seen with their rectangle, their window and the clip rectangle in
// force when they were added. Only items with an id (those that can be hovered or clicked) are
// kept.
//
//   mardelion::testing::ItemRecorder record;
//   harness.frame(draw);
//   for (const auto& item : record.items()) ...

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace mardelion::testing {

struct RecordedItem {
  ImGuiID id = 0;
  ImRect rect;
  ImGuiWindow* window = nullptr;
  ImRect clip;         // the window's clip rectangle when the item was added (pushed ones included)
  ImRect window_clip;  // the window's own inner clip rectangle at that time
  bool shown = false;  // ItemAdd found it inside the clip rectangle
};

// Records while it lives; one at a time.
class ItemRecorder {
 public:
  ItemRecorder();
  ~ItemRecorder();
  ItemRecorder(const ItemRecorder&) = delete;
  ItemRecorder& operator=(const ItemRecorder&) = delete;

  void clear() { items_.clear(); }
  const std::vector<RecordedItem>& items() const { return items_; }
  void add(const RecordedItem& item) { items_.push_back(item); }

 private:
  std::vector<RecordedItem> items_;
};

}  // namespace mardelion::testing
