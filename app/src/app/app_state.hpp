#pragma once
// What every page receives each frame (AppState) and the per-page interface state that the
// App keeps for them (PageStates).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/action_result.hpp"
#include "actions/file_locks.hpp"
#include "app/page.hpp"
#include "app/result_slot.hpp"
#include "app/settings.hpp"
#include "engine/alert.hpp"
#include "engine/history_model.hpp"
#include "engine/shared_state.hpp"
#include "host/host.hpp"
#include "snapshot.hpp"
#include "widgets/sort_state.hpp"

namespace mardelion {

enum class ConfirmKind : uint8_t { EndTask, EndTree, LogOff };

// The one action waiting in the confirmation dialog.
struct PendingConfirm {
  ConfirmKind kind = ConfirmKind::EndTask;
  uint32_t target = 0;  // a process id, or a session id for LogOff
  std::string name;
  // When the process was seen starting (seconds after boot), so that the confirmed action
  // cannot reach a later process that took over the PID; empty when the storer did not know.
  std::optional<uint64_t> started_secs;
};

// The open "Nouvelle tâche" dialog.
struct NewTaskDialog {
  std::string command;
  bool as_admin = false;
};

struct AppState {
  ActionSender results_tx;
  HistoryModel history;
  std::vector<Alert> alerts;
  Settings settings;  // the live settings; App::logic applies and saves changes
  std::optional<NewTaskDialog> new_task;
  std::optional<PendingConfirm> pending;
  SnapshotPtr snapshot = std::make_shared<const Snapshot>();
  std::shared_ptr<SharedState> shared;
  host::UiContextPtr ctx;
  bool mini = false;
  Page page = Page::Processes;
};

using ui::SortState;

struct ProcessesPageState {
  std::string filter;                  // the filter field's query
  std::optional<uint32_t> selected;    // PID of the selected process
  std::unordered_set<std::string> expanded;  // expansion keys of the opened groups
  bool frozen = false;     // "Figer": App::ui keeps the current snapshot while set
  bool apps_only = false;  // the "Applications" chip
  SortState sort{2, true};  // "CPU", highest first
};

struct DetailsPageState {
  SortState sort{1, false};  // "PID", ascending
  bool tree_view = false;
};

// What the file-lock lookup leaves for the Diagnostic page: its answer or its error text.
using FileLockOutcome = Result<FileLockAnswer>;

// The card the user clicked last on the Diagnostic page, by kind and PID.
struct AlertSelection {
  static constexpr uint8_t kNone = 255;  // no kind: nothing selected yet
  uint8_t kind = kNone;
  uint32_t pid = 0;
};

struct DiagnosticPageState {
  std::string port_text;  // "Qui utilise ce port ?"
  std::string file_path;  // "Qui bloque ce fichier ?"
  AlertSelection selected_alert;
  ResultSlotPtr<FileLockOutcome> file_lockers = std::make_shared<ResultSlot<FileLockOutcome>>();
  // The path and ticket of the last lookup started: the same path is not looked up again
  // while that lookup runs.
  std::string lookup_path;
  ResultSlot<FileLockOutcome>::Ticket lookup_ticket = 0;
  SnapshotPtr baseline;  // "Comparer deux instants": the reference, none until the first click
};

// The last 60 processor percentages of each process id, newest last.
struct ProcessCpuHistory {
  static constexpr std::size_t kCapacity = 60;
  std::unordered_map<uint32_t, std::deque<float>> rings;
};

// Appends each process's `cpu` to the ring of its id (a new ring for a new id) and forgets
// the ids that are no longer in the snapshot.
void update_process_cpu_history(ProcessCpuHistory& history, const Snapshot& snapshot);

struct PageStates {
  ProcessesPageState processes;
  DetailsPageState details;
  DiagnosticPageState diagnostic;
  SortState startup_sort;
  SortState services_sort;
  ProcessCpuHistory cpu_history;
};

}  // namespace mardelion
