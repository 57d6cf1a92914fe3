/*
 * Runs ImGui frames without a window and reads back what they drew. The constructor creates a
 * context, installs the theme's faces with the tests' glyph ranges, bakes the atlas and indexes
 * every visible glyph by its texture corners. Each run_frame applies queued key presses and held
 * modifiers, feeds the host UiContext, calls the draw callback and renders. read_draw_data then
 * turns glyph quads in the vertex buffers into DrawnText runs and keeps every other vertex as
 * solid geometry. Key presses and drops last one frame; mouse position and buttons persist until
 * changed.
 */
#include "support/imgui_harness.hpp"

#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "support/test_glyphs.hpp"
#include "theme/theme.hpp"

namespace mardelion::testing {

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, é (233) is below 0x800, so it gives
// 0xC0|(233>>6)=0xC3, then 0x80|(233&0x3F)=0xA9.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// The owning font is kept with the glyph because the same code point exists in several baked faces
// and sizes.
struct GlyphRef {
  const ImFont* font;
  const ImFontGlyph* glyph;
};

using UvKey = std::pair<float, float>;

// Glyphs by the texture coordinates of their top-left and bottom-right corners. A glyph cut by
// a clip rectangle keeps at least one of the two.
struct GlyphIndex {
  // emplace never overwrites, so if two glyphs share a corner coordinate, the first one indexed is
  // the one found.
  std::map<UvKey, GlyphRef> by_top_left;
  std::map<UvKey, GlyphRef> by_bottom_right;

  // UVs are final only once the atlas is baked, so this runs after GetTexDataAsRGBA32. It keeps
  // pointers into each font's Glyphs, which hold only while the atlas is not rebuilt.
  explicit GlyphIndex(const ImFontAtlas& atlas) {
    for (const ImFont* font : atlas.Fonts)
      for (const ImFontGlyph& g : font->Glyphs) {
        // Invisible glyphs, such as the space, emit no quad, so there is nothing to match them
        // against.
        if (!g.Visible) continue;
        by_top_left.emplace(UvKey{g.U0, g.V0}, GlyphRef{font, &g});
        by_bottom_right.emplace(UvKey{g.U1, g.V1}, GlyphRef{font, &g});
      }
  }
};

namespace {

// The run being assembled from consecutive glyph quads. scale is drawn width over baked width, and
// pen_y is the glyph origin's height, used to tell lines apart.
struct RunBuilder {
  DrawnText text;
  const ImFont* font = nullptr;
  float scale = 1;
  float pen_y = 0;
  float pen_end = 0;  // where the pen stood after the last glyph
  bool open = false;
  bool any_shown = false;   // a glyph wholly inside its clip rectangle, sideways
  bool any_hidden = false;  // a glyph partly or wholly outside it
};

}  // namespace

ImGuiHarness::ImGuiHarness(ImVec2 display_size) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // No ini or log file, so no frame writes anything to disk; the delta time is fixed for
  // reproducible timing.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  // The same key indices as the window host (GLFW's).
  const std::pair<ImGuiKey, host::Key> keys[] = {
      {ImGuiKey_Tab, host::Key::Tab},           {ImGuiKey_LeftArrow, host::Key::Left},
      {ImGuiKey_RightArrow, host::Key::Right},  {ImGuiKey_UpArrow, host::Key::Up},
      {ImGuiKey_DownArrow, host::Key::Down},    {ImGuiKey_PageUp, host::Key::PageUp},
      {ImGuiKey_PageDown, host::Key::PageDown}, {ImGuiKey_Home, host::Key::Home},
      {ImGuiKey_End, host::Key::End},           {ImGuiKey_Insert, host::Key::Insert},
      {ImGuiKey_Delete, host::Key::Delete},     {ImGuiKey_Backspace, host::Key::Backspace},
      {ImGuiKey_Space, host::Key::Space},       {ImGuiKey_Enter, host::Key::Enter},
      {ImGuiKey_Escape, host::Key::Escape},     {ImGuiKey_KeyPadEnter, host::Key::KeypadEnter},
      {ImGuiKey_A, host::Key::A},               {ImGuiKey_C, host::Key::C},
      {ImGuiKey_V, host::Key::V},               {ImGuiKey_X, host::Key::X},
      {ImGuiKey_Y, host::letter_key('Y')},      {ImGuiKey_Z, host::Key::Z},
  };
  // KeyMap points each ImGui key at the host key's value, so KeysDown, which run_frame indexes by
  // host key value, is read correctly.
  for (auto [imgui_key, key] : keys) io.KeyMap[imgui_key] = static_cast<int>(key);
  theme::install_fonts(*context_, {}, test_glyph_ranges());
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // Indexed only after the bake above, when every glyph has its texture coordinates.
  glyphs_ = std::make_unique<const GlyphIndex>(*io.Fonts);
  ui_ = std::make_shared<host::UiContext>();
}

ImGuiHarness::~ImGuiHarness() {
  ImGui::DestroyContext(context_);
}

void ImGuiHarness::move_mouse(ImVec2 position) {
  // Each input call selects this harness's context first, so input reaches it even when another
  // context is current.
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = position;
}

void ImGuiHarness::press_mouse(int button) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MouseDown[button] = true;
}

void ImGuiHarness::release_mouse(int button) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MouseDown[button] = false;
}

void ImGuiHarness::press_key(host::Key key, host::Modifiers modifiers) {
  // Only queued; run_frame applies it to the next frame and releases it after.
  pending_presses_.push_back({key, modifiers, false});
}

void ImGuiHarness::hold_modifiers(host::Modifiers modifiers) { held_ = modifiers; }

void ImGuiHarness::frame(const Draw& draw) { run_frame(draw, true); }

void ImGuiHarness::bare_frame(const Draw& draw) { run_frame(draw, false); }

void ImGuiHarness::frames(int count, const Draw& draw) {
  for (int i = 0; i < count; ++i) run_frame(draw, true);
}

// The first frame lets ImGui see the pointer over the item before the press; the release frame
// completes the click, which ImGui buttons report on release over the item.
void ImGuiHarness::click(ImVec2 position, const Draw& draw, int button) {
  move_mouse(position);
  frame(draw);
  press_mouse(button);
  frame(draw);
  release_mouse(button);
  frame(draw);
}

void ImGuiHarness::run_frame(const Draw& draw, bool in_area) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  // Modifiers for this frame are the held ones, OR'd with those of every queued press.
  host::Modifiers mods = held_;
  for (const auto& press : pending_presses_) {
    const int index = static_cast<int>(press.key);
    // Keys whose value falls outside KeysDown reach only UiContext through input.presses.
    if (index >= 0 && index < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[index] = true;
    mods.ctrl |= press.modifiers.ctrl;
    mods.shift |= press.modifiers.shift;
    mods.alt |= press.modifiers.alt;
    mods.super |= press.modifiers.super;
  }
  io.KeyCtrl = mods.ctrl;
  io.KeyShift = mods.shift;
  io.KeyAlt = mods.alt;
  io.KeySuper = mods.super;

  host::UiContext::FrameInput input;
  input.close_requested = close_requested_;
  input.focused = focused_;
  input.held = held_;
  // exchange empties both queues, so presses and drops are seen by this frame alone.
  input.presses = std::exchange(pending_presses_, {});
  input.dropped = std::exchange(pending_drops_, {});
  ui_->begin_frame(input);

  ImGui::NewFrame();
  if (in_area) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##harness", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (draw) draw();
    ImGui::End();
  } else if (draw) {
    draw();
  }
  ImGui::Render();
  // Read after Render, so texts() and solid geometry always describe the frame just drawn.
  read_draw_data();

  // A press lasts one frame; the key goes up for the next.
  for (const auto& press : input.presses) {
    const int index = static_cast<int>(press.key);
    if (index >= 0 && index < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[index] = false;
  }
}

// Works per draw list. It first maps each vertex to the clip rectangle of the command that draws
// it, then scans the vertices in order. Glyph quads extend or start text runs, and everything else
// goes to solid_vertices_.
void ImGuiHarness::read_draw_data() {
  texts_.clear();
  solid_vertices_.clear();
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return;
  const GlyphIndex& index = *glyphs_;

  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    const ImVector<ImDrawVert>& v = list.VtxBuffer;
    // The clip rectangle each vertex is drawn with (the renderer's scissor), from the commands.
    std::vector<ImVec4> clip_of(static_cast<std::size_t>(v.Size), ImVec4(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX));
    // Callback commands carry no vertices. Vertices no command indexes keep an unbounded clip.
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) continue;
      for (unsigned e = 0; e < cmd.ElemCount; ++e) {
        const std::size_t vertex = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e)];
        if (vertex < clip_of.size()) clip_of[vertex] = cmd.ClipRect;
      }
    }
    RunBuilder run;
    auto close_run = [&] {
      run.text.cut = run.any_shown && run.any_hidden;
      if (run.open && !run.text.text.empty()) texts_.push_back(run.text);
      run = RunBuilder{};
    };
    for (int i = 0; i < v.Size;) {
      // A glyph is four vertices: top-left, top-right, bottom-right, bottom-left. The test checks
      // that shape in both positions and UVs before looking the glyph up.
      const bool quad = i + 3 < v.Size && v[i].pos.y == v[i + 1].pos.y &&
                        v[i + 1].pos.x == v[i + 2].pos.x && v[i].pos.x == v[i + 3].pos.x &&
                        v[i].uv.y == v[i + 1].uv.y && v[i].uv.x == v[i + 3].uv.x;
      const GlyphRef* found = nullptr;
      bool left_intact = false, both_intact = false;
      // A top-left match means the left edge is uncut. The glyph counts as whole only when the
      // bottom-right corner matches the same glyph too; a bottom-right match alone means the glyph
      // was cut on the left.
      if (quad) {
        auto tl = index.by_top_left.find({v[i].uv.x, v[i].uv.y});
        auto br = index.by_bottom_right.find({v[i + 2].uv.x, v[i + 2].uv.y});
        if (tl != index.by_top_left.end()) {
          found = &tl->second;
          left_intact = true;
          both_intact = br != index.by_bottom_right.end() && br->second.glyph == tl->second.glyph;
        } else if (br != index.by_bottom_right.end()) {
          found = &br->second;
        }
      }
      if (!found) {
        solid_vertices_.push_back(v[i]);  // shapes, lines and their anti-aliased edges
        ++i;
        continue;
      }
      const ImFontGlyph& g = *found->glyph;
      // Width gives the scale only for an uncut glyph. For example, baked X0=1 and X1=9 drawn 12
      // px wide gives a scale of 1.5. A cut glyph reuses the run's scale for the same font, or 1
      // otherwise.
      float scale = run.open && run.font == found->font ? run.scale : 1.0f;
      if (both_intact && g.X1 > g.X0) scale = (v[i + 1].pos.x - v[i].pos.x) / (g.X1 - g.X0);
      // Pen position, worked back from whichever edge is intact: the left edge minus X0*scale, or
      // the right edge minus X1*scale.
      const float pen_x = left_intact ? v[i].pos.x - g.X0 * scale : v[i + 1].pos.x - g.X1 * scale;
      const float pen_y = v[i].pos.y - g.Y0 * scale;
      const ImU32 color = v[i].col;
      // A space's advance at this scale sets the gap unit, falling back to 0.3 of the font size
      // when the face has no space glyph.
      const float space = [&] {
        const ImFontGlyph* s = found->font->FindGlyphNoFallback(' ');
        return (s ? s->AdvanceX : found->font->FontSize * 0.3f) * scale;
      }();
      // A run ends on a change of font or colour, on a pen height more than 0.5 px off, or when
      // the pen moves back more than 1 px, as on a new line.
      if (run.open && (run.font != found->font || run.text.color != color ||
                       std::fabs(pen_y - run.pen_y) > 0.5f || pen_x < run.pen_end - 1.0f))
        close_run();
      if (run.open) {
        const float gap = pen_x - run.pen_end;
        // Gaps above half a space become round(gap/space) spaces, at least one. With a 4 px space,
        // a 9 px gap gives 2 spaces and a 3 px gap gives 1.
        if (space > 0 && gap > space * 0.5f) {
          const int count = static_cast<int>(std::lround(gap / space));
          run.text.text.append(static_cast<std::size_t>(count < 1 ? 1 : count), ' ');
        }
      } else {
        // The first glyph fixes the run's font, scale, baseline, colour and size for the rest of
        // the run.
        run.open = true;
        run.font = found->font;
        run.scale = scale;
        run.pen_y = pen_y;
        run.text.color = color;
        run.text.size = found->font->FontSize * scale;
        run.text.font = found->font;
        run.text.min = v[i].pos;
        run.text.max = v[i + 2].pos;
      }
      append_utf8(run.text.text, g.Codepoint);
      const ImVec4& clip = clip_of[static_cast<std::size_t>(i)];
      // Only whole glyphs within the clip's left and right edges, with 0.5 px slack, count as
      // shown; the vertical clip is not checked. close_run marks the run cut when it has both
      // shown and hidden glyphs.
      const bool inside = both_intact && v[i].pos.x >= clip.x - 0.5f && v[i + 2].pos.x <= clip.z + 0.5f;
      (inside ? run.any_shown : run.any_hidden) = true;
      run.pen_end = pen_x + g.AdvanceX * scale;
      run.text.min = ImMin(run.text.min, v[i].pos);
      run.text.max = ImMax(run.text.max, v[i + 2].pos);
      i += 4;
    }
    // Runs are closed at the end of each list, so no run spans two draw lists.
    close_run();
  }
}

// Two passes, so an exact match anywhere in the frame wins over an earlier run that merely
// contains the text.
const DrawnText* ImGuiHarness::find_text(std::string_view text) const {
  for (const auto& t : texts_)
    if (t.text == text) return &t;
  for (const auto& t : texts_)
    if (t.text.find(text) != std::string::npos) return &t;
  return nullptr;
}

// Only vertices whose colour equals this one exactly are included; returns nullopt when none has
// it.
std::optional<Box> ImGuiHarness::solid_bounds(ImU32 color) const {
  std::optional<Box> box;
  for (const auto& v : solid_vertices_) {
    if (v.col != color) continue;
    if (!box) box = Box{v.pos, v.pos};
    box->min = ImMin(box->min, v.pos);
    box->max = ImMax(box->max, v.pos);
  }
  return box;
}

int ImGuiHarness::solid_vertex_count(ImU32 color) const {
  int count = 0;
  for (const auto& v : solid_vertices_) count += v.col == color;
  return count;
}

}  // namespace mardelion::testing
