/*
 * Draws one frame of the main window. It first takes any newly published sample from the shared
 * state under a shared lock, lets Escape close an open menu before anything else can consume it,
 * and turns Ctrl+N into a fresh new-task dialog. It then lays out either the compact view or the
 * tab column beside the page area, and draws the dialogs and the toast over them. Last, it drives
 * the screenshot mode when a directory was given. The toast helper pulls pending action results
 * and keeps asking for repaints while a notice is shown.
 */
#include "app/draw_root.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "compact_view.hpp"
#include "pages/dialogs.hpp"
#include "pages/dispatch.hpp"
#include "tab_column.hpp"
#include "theme/palette.hpp"
#include "widgets/panels.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion {

namespace {

// kToastInset is the gap between the toast and the window's bottom-right corner, and kToastPadding
// is the toast's inner padding. Both are taken off twice from the width the message may use.
constexpr float kToastInset = 16;
constexpr float kToastPadding = 12;

void toast_area(host::UiContext& ctx, std::optional<Toast>& toast, ActionReceiver& results_rx,
                std::chrono::steady_clock::time_point now) {
  // A null result means there is nothing to show this frame. Returning before any Push or Begin
  // leaves the style stacks balanced.
  const Toast* shown = update_toast(toast, results_rx, now);
  if (!shown) return;
  const theme::Rgb border = shown->result.success ? theme::kSuccess : theme::kError;
  const ui::Rect window = ui::window_area();
  // The (1, 1) pivot pins the toast's bottom-right corner to the inset point, so the auto-resized
  // window grows up and to the left.
  ImGui::SetNextWindowPos(ImVec2(window.Max.x - kToastInset, window.Max.y - kToastInset), ImGuiCond_Always,
                          ImVec2(1, 1));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::kCardFill.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, border.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kToastPadding, kToastPadding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
  bool hovered = false;
  bool closed = false;
  if (ImGui::Begin("##toast", nullptr, kFlags)) {
    const bool until_closed = shown->result.until_closed;
    const float content =
        confirm_message(shown->text(), window.GetWidth() - 2 * (kToastInset + kToastPadding), until_closed);
    if (until_closed) {
      // What it asks takes longer to read than any lifetime: the user closes it. The button ends
      // where the message does: the toast's own width, from the last frame, would grow it.
      const float width = ImGui::CalcTextSize("Fermer").x + ImGui::GetStyle().FramePadding.x * 2;
      // For example, content 300 and button 60 shifts the button right by 240. The max keeps it
      // from moving left when the message is narrower than the button.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, content - width));
      closed = ImGui::Button("Fermer");
    }
    hovered = ImGui::IsWindowHovered();
  }
  ImGui::End();
  // This is written every frame, false when Begin reported nothing visible, and it must come
  // before the reset below, which destroys the toast.
  toast->hovered = hovered;
  if (closed) toast.reset();
  // These pops match the three PushStyleVar and the two PushStyleColor calls above, and they come
  // after End.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  // Wake again soon, so the notice goes away on time even without input.
  ctx.request_repaint_after(std::chrono::milliseconds(500));
}

}  // namespace

void refresh_live_data(AppState& state, PageStates& pages, bool ctrl_held_with_focus) {
  std::shared_lock lock(state.shared->live.mutex);
  const LiveData& live = state.shared->live.data;
  // An unchanged sequence means nothing new was published. The early return also skips copying
  // history and alerts.
  if (live.snapshot->sequence == state.snapshot->sequence) return;
  const bool held = pages.processes.frozen || ctrl_held_with_focus;
  state.history = live.history;
  state.alerts = live.alerts;
  // While held, history and alerts still advance; only the snapshot and the per-process CPU
  // history stay frozen.
  if (!held) {
    state.snapshot = live.snapshot;
    update_process_cpu_history(pages.cpu_history, *state.snapshot);
  }
}

void central_panel(AppState& state, PageStates& pages, const RunningLanServer* lan,
                   const std::optional<std::string>& lan_error) {
  if (lan_error) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kError.vec4());
    ui::wrapped_text(*lan_error);
    ImGui::PopStyleColor();
  }
  show_current_page(pages, state, lan);
}

void close_menu_on_escape(host::UiContext& ctx) {
  if (ui::menu_on_top() && ctx.consume_key(host::Key::Escape, host::kNoModifiers)) ui::close_top_menu();
}

void draw_root(host::UiContext& ctx, DrawRootParts& p, std::chrono::steady_clock::time_point now) {
  // Ctrl counts as a hold only while this window has focus, so Ctrl pressed in another program
  // does not freeze the list.
  refresh_live_data(p.state, p.pages, ctx.window_focused() && ctx.held_modifiers().ctrl);
  close_menu_on_escape(ctx);

  // Ctrl+N replaces any open new-task dialog with an empty one.
  if (ctx.consume_key(host::Key::N, host::kCtrl)) p.state.new_task = NewTaskDialog{};

  ui::Rect area = ui::window_area();
  if (p.state.mini) {
    if (ui::BeginCentralPanel("##compact", area, {theme::kNavigationBackground.u32(), ImVec2(14, 14)}))
      mini_view(p.state, p.pages);
    // EndPanel is called whether or not the matching Begin returned true, so every Begin is
    // paired.
    ui::EndPanel();
  } else {
    const TabColumnExtras extras{p.lan.server.get(), p.offered_update};
    if (ui::BeginSidePanel("##onglets", area, kTabColumnWidth, {theme::kNavigationBackground.u32(), ImVec2(6, 10)}))
      tab_bar(p.state, extras);
    ui::EndPanel();
    if (ui::BeginCentralPanel("##page", area, {theme::kPageBackground.u32(), ImVec2(16, 10)}))
      central_panel(p.state, p.pages, p.lan.server.get(), p.lan.error);
    ui::EndPanel();
  }

  // Dialogs and the toast come after the panels, so they are drawn on top of the pages.
  show_dialogs(p.state);
  toast_area(ctx, p.toast, p.results_rx, now);

  if (p.screenshot_dir) drive_screenshot_mode(p.screenshot, p.state, *p.screenshot_dir, p.first_frame_ms, now);
}

}  // namespace mardelion
