#pragma once
// The confirmation dialog (ending a process, a process tree, logging a session off) and the
// "Nouvelle tâche" dialog. These are the dialogs' contents; the drawing root hosts each in a
// modal window over a darkened backdrop and closes it when `done` is set, the backdrop is
// clicked or Escape is pressed:
//
//   if (state.pending) {
//     const PendingConfirm pending = *state.pending;
//     const ConfirmTexts texts = confirm_texts(pending, *state.snapshot);
//     bool done = false;
//     /* open the modal */ confirm_dialog(texts.heading, texts.detail, texts.action, pending, state, done);
//     if (done /* or backdrop, Escape */) state.pending.reset();
//   }
//   if (state.new_task) {
//     NewTaskDialog dialog = std::move(*state.new_task);
//     state.new_task.reset();
//     bool done = false;
//     /* open the modal */ new_task_dialog(dialog, state, done);
//     if (!done /* and no backdrop, no Escape */) state.new_task = std::move(dialog);
//   }

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "result.hpp"
#include "snapshot.hpp"

namespace mardelion {

struct ConfirmTexts {
  std::string heading;
  std::string detail;
  std::string action;  // the action button's label
};

// The dialog's texts for the waiting action; an EndTree counts its processes in `snapshot`.
ConfirmTexts confirm_texts(const PendingConfirm& pending, const Snapshot& snapshot);

// Carries out the confirmed action on the ui thread and posts its outcome.
void perform_confirmed(const PendingConfirm& pending, AppState& state);

// Contents of the confirmation window: 400 wide, heading, detail, a gap, the buttons.
void confirm_dialog(std::string_view heading, std::string_view detail, std::string_view action,
                    const PendingConfirm& pending, AppState& state, bool& done);

// The red action button (Enter or Space confirm while no widget has the keyboard) and
// "Annuler"; either sets `done`.
void confirm_buttons(std::string_view action, const PendingConfirm& pending, AppState& state,
                     bool& done);

// Contents of the "Nouvelle tâche" window: 460 wide; edits go into `dialog`.
void new_task_dialog(NewTaskDialog& dialog, AppState& state, bool& done);

// "Exécuter" runs the command (as does Enter in the field, passed in `enter`), "Annuler"
// closes; either sets `done`.
void new_task_buttons(NewTaskDialog& dialog, AppState& state, bool& done, bool enter = false);

}  // namespace mardelion
