#pragma once
// A headless ImGui for tests: a context with the theme's faces baked at their sizes (with the
// characters the tests draw: support/test_glyphs.hpp), a display size, mouse and key input
// injected frame by frame, and a reading of what the last frame drew (text runs decoded
// from the glyphs in the draw lists, and the solid shapes by colour). No window, no GPU.
//
//   mardelion::testing::ImGuiHarness h;
//   h.click({40, 12}, [&] { clicked = ImGui::Button("OK"); });
//   EXPECT_TRUE(h.find_text("OK"));

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace mardelion::testing {

struct DrawnText {
  std::string text;  // one line as laid out; gaps between glyphs become spaces
  ImVec2 min;        // bounding box of its glyphs
  ImVec2 max;
  ImU32 color = 0;
  float size = 0;    // the size it was drawn at
  const ImFont* font = nullptr;  // the baked face its glyphs come from
  // Some of it shows and some does not: a glyph cut, or glyphs left out, at the left or right
  // edge of the area it is drawn in (the renderer's clip rectangle).
  bool cut = false;
};

struct Box {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

struct GlyphIndex;

class ImGuiHarness {
 public:
  using Draw = std::function<void()>;

  explicit ImGuiHarness(ImVec2 display_size = ImVec2(1360, 860));
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  // The host context the code under test may be given (commands and repaints are recorded).
  host::UiContext& ui() { return *ui_; }
  const host::UiContextPtr& ui_ptr() const { return ui_; }
  ImGuiContext& imgui() { return *context_; }

  // Input for the next frames.
  void move_mouse(ImVec2 position);
  void press_mouse(int button = 0);
  void release_mouse(int button = 0);
  // A key press seen by the next frame only: by ImGui (KeysDown) and by UiContext::consume_key.
  void press_key(host::Key key, host::Modifiers modifiers = {});
  void hold_modifiers(host::Modifiers modifiers);
  // Files dropped on the window, seen by the next frame only (UiContext::dropped_paths).
  void drop_files(std::vector<std::string> paths) { pending_drops_ = std::move(paths); }
  void set_window_focused(bool focused) { focused_ = focused; }
  void set_close_requested(bool requested) { close_requested_ = requested; }

  // One frame, with draw called inside a borderless area that covers the display.
  void frame(const Draw& draw);
  // One frame, with draw called directly (it opens its own windows).
  void bare_frame(const Draw& draw);
  void frames(int count, const Draw& draw);
  // Pointer moved to position, pressed, released: one frame each, draw called in each.
  void click(ImVec2 position, const Draw& draw, int button = 0);

  // What the last frame drew.
  const std::vector<DrawnText>& texts() const { return texts_; }
  // The first text run equal to text, or containing it when no run is equal.
  const DrawnText* find_text(std::string_view text) const;
  // Bounding box of the vertices of shapes and lines (not glyphs) drawn in exactly this colour.
  std::optional<Box> solid_bounds(ImU32 color) const;
  int solid_vertex_count(ImU32 color) const;

 private:
  void run_frame(const Draw& draw, bool in_area);
  void read_draw_data();

  ImGuiContext* context_ = nullptr;
  host::UiContextPtr ui_;
  std::vector<host::KeyPress> pending_presses_;
  std::vector<std::string> pending_drops_;
  host::Modifiers held_;
  bool focused_ = true;
  bool close_requested_ = false;
  // The glyphs of the atlas, baked once by the constructor, indexed once.
  std::unique_ptr<const GlyphIndex> glyphs_;
  std::vector<DrawnText> texts_;
  std::vector<ImDrawVert> solid_vertices_;
};

}  // namespace mardelion::testing
