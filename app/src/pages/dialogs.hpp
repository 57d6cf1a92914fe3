#pragma once
// The confirmation dialog (ending a process, a process tree, logging a session off) and the
// "Nouvelle tâche" dialog: their contents, and `show_dialogs`, which hosts both as modal windows
// over a darkened backdrop after the page (Ctrl+N is the drawing root's, at the frame's start).
// A dialog closes when its `done` flag is set, its backdrop is clicked, or Escape is pressed
// while it is the topmost modal; closing empties `pending`, or drops `new_task`.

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

// Both dialogs, for one frame: the confirmation while `pending` holds a record, the new task
// while `new_task` holds one. With both open the new task lies on top, so Enter and Escape go
// to it first.
void show_dialogs(AppState& state);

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
