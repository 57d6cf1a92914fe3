#include "pages/dialogs.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "actions/process_actions.hpp"
#include "actions/process_target.hpp"
#include "actions/shell_execute.hpp"
#include "app/jobs.hpp"
#include "pages/processes/process_menus.hpp"
#include "text/one_line.hpp"
#include "sessions/sessions.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/panels.hpp"

namespace mardelion {

namespace {

constexpr float kConfirmWidth = 400;
constexpr float kNewTaskWidth = 460;

// The title on lines of the dialog's width: broken between words only, "?" kept with the word
// before it, and a name too long for a line cut with "…".
void heading(const std::string_view text, float width) {
  ImFont* font = theme::font(theme::FontFamily::Proportional, theme::kHeadingSize);
  if (font) ImGui::PushFont(font);
  ImGui::TextUnformatted(ui::wrap_title(text, {theme::FontFamily::Proportional, theme::kHeadingSize}, width).c_str());
  if (font) ImGui::PopFont();
}

// The process to end: the one seen starting at `started_secs` when the storer knew it, else
// the one the shown snapshot lists under that PID.
Result<ProcessTarget> confirmed_target(const PendingConfirm& pending, const Snapshot& snapshot) {
  if (pending.started_secs) return ProcessTarget{pending.target, pending.started_secs};
  return find_target(snapshot, pending.target);
}

Status end_task(const PendingConfirm& pending, const Snapshot& snapshot) {
  auto target = confirmed_target(pending, snapshot);
  if (!target) return error(target.error());
  return terminate_process(*target);
}

Status end_tree(const PendingConfirm& pending, const Snapshot& snapshot) {
  // A root that another process took over since it was chosen: end nothing of the new tree.
  if (pending.started_secs) {
    if (auto root = open_target(ProcessTarget{pending.target, pending.started_secs}); !root)
      return error(fmt::format("PID {} : {}", pending.target, root.error()));
  }
  auto ended = terminate_tree(snapshot, pending.target);
  if (!ended) return error(ended.error());
  return ok_status();
}

// Whether the window being drawn is the topmost modal: keys go to the dialog on top.
bool on_top() { return ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow(); }

bool keyboard_free() { return ImGui::GetActiveID() == 0 && !ImGui::GetIO().WantTextInput; }

bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace

ConfirmTexts confirm_texts(const PendingConfirm& pending, const Snapshot& snapshot) {
  switch (pending.kind) {
    case ConfirmKind::EndTree:
      return {fmt::format("Terminer {} et ses processus enfants ?", one_line(pending.name)),
              fmt::format("{} processus seront arrêtés.", process_tree(snapshot.processes, pending.target).size()),
              "Terminer l'arbre"};
    case ConfirmKind::LogOff:
      return {fmt::format("Déconnecter {} ?", one_line(pending.name)),
              "La session est fermée et le travail non enregistré est perdu.", "Fermer la session"};
    case ConfirmKind::LowerPriority:
      if (pending.efficiency)
        return {fmt::format("Activer le mode d'efficacité pour {} ?", one_line(pending.name)),
                fmt::format("PID {}. Le désactiver ensuite demandera les droits administrateur.", pending.target),
                "Activer"};
      return {fmt::format("Passer {} en priorité « {} » ?", one_line(pending.name), priority_label(pending.level)),
              fmt::format("PID {}. Remonter ensuite sa priorité demandera les droits administrateur.", pending.target),
              "Changer la priorité"};
    case ConfirmKind::EndTask:
      break;
  }
  return {fmt::format("Terminer {} ?", one_line(pending.name)),
          fmt::format("PID {}. Le travail non enregistré sera perdu.", pending.target), "Terminer"};
}

void perform_confirmed(const PendingConfirm& pending, AppState& state) {
  const Snapshot& snapshot = *state.snapshot;
  switch (pending.kind) {
    case ConfirmKind::EndTask:
      post_result(state.results_tx, fmt::format("{} terminé", one_line(pending.name)), end_task(pending, snapshot));
      return;
    case ConfirmKind::EndTree:
      post_result(state.results_tx, fmt::format("{} et ses enfants terminés", one_line(pending.name)), end_tree(pending, snapshot));
      return;
    case ConfirmKind::LogOff:
      post_result(state.results_tx, fmt::format("{} déconnecté", one_line(pending.name)), logoff_session(pending.target));
      return;
    case ConfirmKind::LowerPriority: {
      // The PID as it was seen when the change was asked for: a later process that took it
      // over is left alone.
      const ProcessTarget target{pending.target, pending.started_secs};
      if (pending.efficiency)
        post_result(state.results_tx, kEfficiencyDoneText, set_efficiency_mode(target, true));
      else
        post_result(state.results_tx, priority_done_text(pending.level), set_priority(target, pending.level));
      return;
    }
  }
}

void confirm_dialog(std::string_view heading_text, std::string_view detail, std::string_view action,
                    const PendingConfirm& pending, AppState& state, bool& done) {
  const float width = ui::modal_content_width(kConfirmWidth);
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  heading(heading_text, width);
  ui::wrapped_text(detail);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(width, 8));
  confirm_buttons(action, pending, state, done);
}

void confirm_buttons(std::string_view action, const PendingConfirm& pending, AppState& state, bool& done) {
  // Red for what ends processes or a session; a priority change is no ending.
  const uint32_t fill = pending.kind == ConfirmKind::LowerPriority ? theme::kAccent.u32() : theme::kError.u32();
  bool act = ui::colored_button(action, fill).clicked;
  // The action button has the keyboard while nothing else does: Enter or Space confirms.
  if (!act && on_top() && keyboard_free())
    act = enter_pressed() || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false);
  ImGui::SameLine();
  const bool cancel = ui::button("Annuler").clicked;
  if (act) {
    perform_confirmed(pending, state);
    done = true;
  } else if (cancel) {
    done = true;
  }
}

void new_task_dialog(NewTaskDialog& dialog, AppState& state, bool& done) {
  const float width = ui::modal_content_width(kNewTaskWidth);
  ImGui::Dummy(ImVec2(width, 0));
  heading("Nouvelle tâche", width);
  ImGui::TextUnformatted("Programme, dossier, document ou adresse à ouvrir");
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The field edits its own copy while it has the keyboard; a dialog emptied by Ctrl+N must
  // not get the old text back from it.
  ImGuiContext& g = *GImGui;
  const ImGuiID field = ImGui::GetID("##commande");
  if (g.ActiveId == field && g.InputTextState.ID == field &&
      std::string_view(g.InputTextState.TextA.Data, static_cast<std::size_t>(g.InputTextState.CurLenA)) != dialog.command)
    ImGui::ClearActiveID();
  ImGui::InputText("##commande", &dialog.command);
  // A single-line field gives up the keyboard on Enter: that is the Enter that runs.
  const bool enter = ImGui::IsItemDeactivated() && enter_pressed();
  // Typing goes to the field from the first frame, and again after a click elsewhere in the
  // dialog (once that click is over, so the check box or button still gets it).
  if (!enter && !ImGui::IsItemActive() && ImGui::GetActiveID() == 0 && !ImGui::IsAnyMouseDown() && on_top())
    ImGui::SetKeyboardFocusHere(-1);
  ImGui::Checkbox("Avec les droits administrateur", &dialog.as_admin);
  new_task_buttons(dialog, state, done, enter);
}

void new_task_buttons(NewTaskDialog& dialog, AppState& state, bool& done, bool enter) {
  const bool run = ui::colored_button("Exécuter", theme::kAccent.u32()).clicked || enter;
  ImGui::SameLine();
  const bool cancel = ui::button("Annuler").clicked;
  if (run) {
    // A program run through a helper (as administrator, or opened with its default program)
    // reports once the helper has told how it went.
    report_launch(state, "Tâche lancée", run_new_task(dialog.command, dialog.as_admin, state.shell_helpers));
    done = true;
  } else if (cancel) {
    done = true;
  }
}

namespace {

bool dialog_closes(host::UiContext* ctx, bool done, const ui::ModalInfo& info) {
  if (done || info.backdrop_clicked) return true;
  return info.topmost && !info.popup_above && ctx && ctx->consume_key(host::Key::Escape, host::kNoModifiers);
}

void new_task_modal(AppState& state) {
  if (!state.new_task) return;
  NewTaskDialog dialog = std::move(*state.new_task);
  state.new_task.reset();
  ui::ModalInfo info;
  if (!ui::BeginModal("##nouvelle_tache", &info)) {
    state.new_task = std::move(dialog);
    return;
  }
  bool done = false;
  new_task_dialog(dialog, state, done);
  const bool close = dialog_closes(state.ctx.get(), done, info);
  ui::EndModal(close);
  if (!close) state.new_task = std::move(dialog);
}

}  // namespace

void show_dialogs(AppState& state) {
  if (!state.pending) {
    new_task_modal(state);
    return;
  }
  const PendingConfirm pending = *state.pending;
  const ConfirmTexts texts = confirm_texts(pending, *state.snapshot);
  ui::ModalInfo info;
  if (!ui::BeginModal("##confirmation", &info)) {
    new_task_modal(state);
    return;
  }
  bool done = false;
  confirm_dialog(texts.heading, texts.detail, texts.action, pending, state, done);
  // Opened from inside the confirmation, so that it lies on top of it instead of replacing it.
  new_task_modal(state);
  const bool close = dialog_closes(state.ctx.get(), done, info);
  ui::EndModal(close);
  if (close) state.pending.reset();
}

}  // namespace mardelion
