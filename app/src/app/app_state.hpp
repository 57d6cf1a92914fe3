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
#include "app/page.hpp"
#include "app/settings.hpp"
#include "app/update_status.hpp"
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
  UpdateCellPtr update = std::make_shared<UpdateCell>();  // shared with the update threads
  std::shared_ptr<const UpdateService> update_service = system_update_service();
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
  SortState startup_sort;
  SortState services_sort;
  ProcessCpuHistory cpu_history;
};

}  // namespace mardelion
