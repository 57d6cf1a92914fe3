/*
 * Draws a series of values as a filled line graph. graph_points maps values to screen points
 * ending at the rectangle's right edge. graph_fill_color derives a faint colour for the area.
 * paint_graph draws the grid lines, the area as a triangle strip, and the line, all clipped to the
 * rectangle. graph_widget reserves a full-width item and paints into it.
 */
#include "widgets/graph.hpp"

#include <algorithm>

#include "theme/palette.hpp"

namespace mardelion::ui {

std::vector<ImVec2> graph_points(const Rect& rect, std::span<const float> values,
                                 std::size_t point_count, float top) {
  std::vector<ImVec2> points;
  // Fewer than two values, or a top that is not positive (including NaN), gives no points.
  if (values.size() < 2 || !(top > 0)) return points;
  // The step comes from the larger of point_count and the value count. A partial series keeps a
  // full series' spacing, and its last value sits at the right edge: width 300 with 61 points
  // gives step 5, so 10 values start at Max.x − 45.
  const std::size_t span = std::max(point_count, values.size()) - 1;
  const float step = rect.GetWidth() / static_cast<float>(span);
  const float usable = rect.GetHeight() - 2;
  points.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    float ratio = values[i] / top;
    if (!(ratio > 0)) ratio = 0;  // negative and NaN
    if (ratio > 1) ratio = 1;
    const float x = rect.Max.x - static_cast<float>(values.size() - 1 - i) * step;
    // Ratio 0 lands 1 above the bottom and ratio 1 lands 1 below the top: in a 50-high rect, y
    // spans Max.y − 1 to Max.y − 49.
    const float y = rect.Max.y - ratio * usable - 1;
    points.emplace_back(x, y);
  }
  return points;
}

ImU32 graph_fill_color(ImU32 color) {
  ImU32 out = 0;
  for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT}) {
    // Every channel, alpha included, is scaled to 16% and rounded. Alpha 255 gives 41.3, stored as
    // 41.
    const float channel = static_cast<float>((color >> shift) & 0xFF) * 0.16f + 0.5f;
    out |= static_cast<ImU32>(std::min(channel, 255.0f)) << shift;
  }
  return out;
}

void paint_graph(const Rect& rect, std::span<const float> values, std::size_t point_count,
                 float top, ImU32 color, bool grid) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The clip is one unit wider than the rect so the line's edge stays visible at the border.
  draw->PushClipRect(ImVec2(rect.Min.x - 1, rect.Min.y - 1), ImVec2(rect.Max.x + 1, rect.Max.y + 1), true);
  if (grid) {
    for (float at : {0.25f, 0.5f, 0.75f}) {
      // Grid lines are floored to whole pixels so each is one crisp row.
      const float y = ImFloor(rect.Min.y + rect.GetHeight() * at);
      draw->AddRectFilled(ImVec2(rect.Min.x, y), ImVec2(rect.Max.x, y + 1), theme::kSeparator.u32());
    }
  }
  const std::vector<ImVec2> points = graph_points(rect, values, point_count, top);
  if (!points.empty()) {
    // The area under the line as one triangle strip: each point and the bottom edge below it.
    const ImU32 fill = graph_fill_color(color);
    const int n = static_cast<int>(points.size());
    // The reserved counts must equal exactly what is written next: two vertices per point and six
    // indices per segment.
    draw->PrimReserve((n - 1) * 6, n * 2);
    const ImVec2 uv = draw->_Data->TexUvWhitePixel;
    const ImDrawIdx base = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
    for (int i = 0; i < n; ++i) {
      draw->PrimWriteVtx(points[static_cast<std::size_t>(i)], uv, fill);
      draw->PrimWriteVtx(ImVec2(points[static_cast<std::size_t>(i)].x, rect.Max.y), uv, fill);
    }
    for (int i = 0; i + 1 < n; ++i) {
      // Vertex 2i is the point and 2i+1 the bottom below it. Each segment is two triangles between
      // consecutive point–bottom pairs.
      const auto a = static_cast<ImDrawIdx>(base + i * 2);
      draw->PrimWriteIdx(a);
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 2));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 3));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 2));
    }
    draw->AddPolyline(points.data(), n, color, ImDrawFlags_None, 1.6f);
  }
  draw->PopClipRect();
}

Response graph_widget(float height, std::span<const float> values, std::size_t point_count,
                      float top, ImU32 color) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  const ImVec2 pos = window->DC.CursorPos;
  const Rect rect(pos, ImVec2(pos.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f), pos.y + height));
  ImGui::ItemSize(rect.GetSize());
  // Id 0 makes the graph a non-interactive item. When clipped, only its rectangle is returned and
  // nothing is painted.
  if (!ImGui::ItemAdd(rect, 0)) return Response{rect};
  paint_graph(rect, values, point_count, top, color, true);
  return item_response(rect, 0, false);
}

}  // namespace mardelion::ui
