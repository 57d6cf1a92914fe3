#pragma once
// An ImGui context without a window for measuring frames: the program's fonts, a fixed display
// size, and one borderless window per frame that the benchmark draws into.

#include <imgui.h>

#include "tab_column.hpp"
#include "theme/theme.hpp"

namespace mardelion::bench {

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 size = ImVec2(1360, 860)) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60.0f;
    theme::install_fonts(*context_);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessUi() { ImGui::DestroyContext(context_); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame whose window covers the whole display.
  template <class Draw>
  void frame(Draw&& draw) {
    frame_in("##bench", ImVec2(0, 0), ImGui::GetIO().DisplaySize, draw);
  }

  // One frame whose window covers only the given area, e.g. the page area beside the tabs.
  template <class Draw>
  void frame_in(const char* window, ImVec2 pos, ImVec2 size, Draw&& draw) {
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::Render();
  }

  // One frame whose window covers the page area as the drawing root leaves it: the display
  // minus the tab column.
  template <class Draw>
  void page_frame(Draw&& draw) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    frame_in("##page", ImVec2(kTabColumnWidth, 0), ImVec2(display.x - kTabColumnWidth, display.y), draw);
  }

 private:
  ImGuiContext* context_;
};

}  // namespace mardelion::bench
