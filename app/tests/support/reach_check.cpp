/*
 * Judges whether a user could reach each item recorded in a frame. unreachable_items first reports
 * items cut by a clip rectangle pushed inside their window. It then asks out_of_reach to slide
 * each item by the scroll each enclosing window still allows, climbing from its own window through
 * child parents, and to test what remains against the last view and the display. overlapping_items
 * compares the visible parts of every pair of items, and windows_past_the_display checks top-level
 * windows against the screen. scroll_every_window_to_end sets scrolls so that a later frame can
 * show the far ends.
 */
#include "support/reach_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace mardelion::testing {
namespace {

// Half a pixel of slack in every comparison, so rounding of item and clip edges is not counted as
// a fault.
constexpr float kTolerance = 0.5f;
// When an item is larger than the view, this many pixels of it must come into view, or the whole
// view if the view is narrower.
constexpr float kLargePart = 40;

// What the window shows of its own content, before its parents clip it (ImGui's inner clip
// rectangle, computed from the inner rectangle alone).
ImRect own_view(const ImGuiWindow* w) {
  // The side margin is half the horizontal padding, floored, but at least the border width:
  // padding 8 with border 1 gives 4. The bottom loses only the border and the top loses nothing.
  const float side = std::max(std::floor(w->WindowPadding.x * 0.5f), w->WindowBorderSize);
  return ImRect(std::floor(0.5f + w->InnerRect.Min.x + side), std::floor(0.5f + w->InnerRect.Min.y),
                std::floor(0.5f + w->InnerRect.Max.x - side), std::floor(0.5f + w->InnerRect.Max.y - w->WindowBorderSize));
}

// The user can move the window's content along this axis: a scroll bar, or the wheel.
bool user_scrolls(const ImGuiWindow* w, int axis) {
  // Written as !(>0) so that a NaN range also counts as no scrolling.
  if (!(w->ScrollMax[axis] > 0)) return false;
  if (axis == ImGuiAxis_X) return w->ScrollbarX;
  // Vertically, the mouse wheel counts even without a visible bar unless the window turns wheel
  // scrolling off. Horizontally, only a bar counts.
  return w->ScrollbarY || !(w->Flags & ImGuiWindowFlags_NoScrollWithMouse);
}

bool is_child(const ImGuiWindow* w) {
  // Popups and windows without a parent are not children, so they end the climb in out_of_reach.
  return (w->Flags & ImGuiWindowFlags_ChildWindow) && !(w->Flags & ImGuiWindowFlags_Popup) && w->ParentWindow;
}

std::string rect_text(const ImRect& r) {
  return fmt::format("({:.0f},{:.0f})-({:.0f},{:.0f})", r.Min.x, r.Min.y, r.Max.x, r.Max.y);
}

std::string item_text(const RecordedItem& item, const DescribeItem& describe) {
  return fmt::format("« {} » {} in {}", describe ? describe(item.rect) : std::string(), rect_text(item.rect),
                     item.window ? item.window->Name : "?");
}

// Moves r as far as scrolling lets, window after window, until it is in view; empty when no
// scroll brings it there, with why.
std::optional<std::string> out_of_reach(ImRect r, const ImGuiWindow* w, ImVec2 display) {
  ImRect last_view = r;
  // The loop moves to the parent only from a true child, so the climb stops at the first top-level
  // window or popup.
  for (; w; w = is_child(w) ? w->ParentWindow : nullptr) {
    const ImRect view = own_view(w);
    last_view = view;
    for (int axis = 0; axis < 2; ++axis) {
      // Shifts d of the content that the scroll range allows (content moves by +d).
      const bool scrolls = user_scrolls(w, axis);
      // Content moves by +d when the scroll decreases by d. With Scroll 30 and ScrollMax 100, the
      // allowed shifts run from -70 (scrolled to the end) to 30 (back to zero). A window that does
      // not scroll allows only 0.
      const float lo = scrolls ? w->Scroll[axis] - w->ScrollMax[axis] : 0.0f;
      const float hi = scrolls ? w->Scroll[axis] : 0.0f;
      // Shifts that put r inside the view; of an r larger than the view (a table row), a good
      // part must come into it.
      float need_lo = view.Min[axis] - r.Min[axis], need_hi = view.Max[axis] - r.Max[axis];
      // need_lo > need_hi means r is bigger than the view. With view 0..100 and r 50..300, the
      // needs are -50 and -200. With part 40, the range becomes 40-300 = -260 up to 100-40-50 =
      // 10, so at least 40 pixels overlap the view.
      if (need_lo > need_hi) {
        const float part = std::min(kLargePart, view.Max[axis] - view.Min[axis]);
        need_lo = view.Min[axis] + part - r.Max[axis];
        need_hi = view.Max[axis] - part - r.Min[axis];
      }
      // Intersects the shifts the scroll allows with the shifts that fit, each widened by the
      // tolerance. An empty range means no scroll position brings r in.
      const float from = std::max(lo, need_lo - kTolerance), to = std::min(hi, need_hi + kTolerance);
      if (from > to)
        return fmt::format("{} of window {} {}", axis == 0 ? "sideways out" : "out (up or down)", w->Name,
                           scrolls ? "beyond its scroll range" : "that does not scroll");
      // Takes the shift nearest zero, the least scrolling, and moves r by it so the parent's test
      // sees r where this window would place it.
      const float d = std::clamp(0.0f, from, to);
      r.Min[axis] += d;
      r.Max[axis] += d;
    }
  }
  // Only the part inside the outermost view is held against the display, so a row wider than its
  // window is judged by what actually shows.
  r.ClipWithFull(last_view);  // what shows of a larger item
  if (r.Min.x < -kTolerance || r.Min.y < -kTolerance || r.Max.x > display.x + kTolerance || r.Max.y > display.y + kTolerance)
    return std::string("outside the display");
  return std::nullopt;
}

// Inactive, hidden and tooltip windows are skipped by all three checks.
bool shows(const ImGuiWindow* w) { return w && w->Active && !w->Hidden && !(w->Flags & ImGuiWindowFlags_Tooltip); }

}  // namespace

std::vector<std::string> unreachable_items(const std::vector<RecordedItem>& items, ImVec2 display,
                                           const DescribeItem& describe) {
  std::vector<std::string> problems;
  for (const auto& item : items) {
    if (!shows(item.window)) continue;
    // A clip that differs from the window's inner clip was pushed inside the window. Only then can
    // an item be cut while its window is fine.
    const bool pushed_clip = std::fabs(item.clip.Min.x - item.window_clip.Min.x) > kTolerance ||
                             std::fabs(item.clip.Min.y - item.window_clip.Min.y) > kTolerance ||
                             std::fabs(item.clip.Max.x - item.window_clip.Max.x) > kTolerance ||
                             std::fabs(item.clip.Max.y - item.window_clip.Max.y) > kTolerance;
    ImRect inner = item.clip;
    inner.Expand(kTolerance);
    // A shown item sticking out of a pushed clip is reported once and not tested further. Items
    // ItemAdd reported as not shown go on to the scroll test.
    if (pushed_clip && item.shown && !inner.Contains(item.rect)) {
      problems.push_back(fmt::format("{}: cut by the area {} it is drawn in", item_text(item, describe),
                                     rect_text(item.clip)));
      continue;
    }
    if (const auto why = out_of_reach(item.rect, item.window, display))
      problems.push_back(fmt::format("{}: {}", item_text(item, describe), *why));
  }
  return problems;
}

std::vector<std::string> overlapping_items(const std::vector<RecordedItem>& items, const DescribeItem& describe) {
  std::vector<std::string> problems;
  std::vector<std::pair<const RecordedItem*, ImRect>> visible;
  for (const auto& item : items) {
    if (!item.shown || !shows(item.window)) continue;
    ImRect seen = item.rect;
    // Only the part left after clipping counts, and slivers of a pixel or less are dropped.
    seen.ClipWithFull(item.clip);
    if (seen.GetWidth() > 1 && seen.GetHeight() > 1) visible.emplace_back(&item, seen);
  }
  for (std::size_t i = 0; i < visible.size(); ++i)
    for (std::size_t j = i + 1; j < visible.size(); ++j) {
      const auto& [a, sa] = visible[i];
      const auto& [b, sb] = visible[j];
      // Two records with the same id are not compared with each other.
      if (a->id == b->id) continue;
      ImRect both = sa;
      both.ClipWithFull(sb);
      // A shared area one pixel wide or less, such as touching edges, is ignored.
      if (both.GetWidth() <= 1 || both.GetHeight() <= 1) continue;
      ImRect ra = a->rect, rb = b->rect;
      ra.Expand(kTolerance);
      rb.Expand(kTolerance);
      if (ra.Contains(b->rect) || rb.Contains(a->rect)) continue;  // a control on a row
      problems.push_back(fmt::format("{} overlaps {}", item_text(*a, describe), item_text(*b, describe)));
    }
  return problems;
}

std::vector<std::string> windows_past_the_display(ImVec2 display) {
  std::vector<std::string> problems;
  const ImRect screen(ImVec2(0, 0), display);
  for (const ImGuiWindow* w : GImGui->Windows) {
    if (!shows(w) || is_child(w)) continue;
    ImRect outer = w->Rect();
    // Shrinking by the tolerance lets a window that sits flush with a display edge pass.
    outer.Expand(-kTolerance);
    if (!screen.Contains(outer)) problems.push_back(fmt::format("window {} {} passes the display", w->Name, rect_text(w->Rect())));
  }
  return problems;
}

void scroll_every_window_to_end() {
  ImGuiContext& g = *GImGui;
  for (ImGuiWindow* w : g.Windows) {
    if (!w->Active) continue;
    // Only axes the user can scroll are moved, so the next frame shows what scrolling could reach.
    if (user_scrolls(w, ImGuiAxis_X)) ImGui::SetScrollX(w, w->ScrollMax.x);
    if (user_scrolls(w, ImGuiAxis_Y)) ImGui::SetScrollY(w, w->ScrollMax.y);
  }
}

}  // namespace mardelion::testing
