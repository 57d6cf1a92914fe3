#pragma once
// What every page receives each frame (AppState) and the per-page interface state that the
// App keeps for them (PageStates).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "actions/priority_level.hpp"
#include "actions/priority_rights.hpp"
#include "actions/shell_execute.hpp"
#include "app/action_result.hpp"
#include "actions/file_locks.hpp"
#include "app/page.hpp"
#include "app/result_slot.hpp"
#include "app/settings.hpp"
#include "app/update_status.hpp"
#include "engine/alert.hpp"
#include "engine/fixed_ring.hpp"
#include "engine/history_model.hpp"
#include "engine/shared_state.hpp"
#include "host/host.hpp"
#include "services/services.hpp"
#include "sessions/sessions.hpp"
#include "snapshot.hpp"
#include "startup/startup.hpp"
#include "widgets/held_rows.hpp"
#include "widgets/sort_state.hpp"

namespace mardelion {

// LowerPriority: a priority lowered (or efficiency mode switched on) that this program could
// not raise back afterwards without administrator rights.
enum class ConfirmKind : uint8_t { EndTask, EndTree, LogOff, LowerPriority };

// The one action waiting in the confirmation dialog.
struct PendingConfirm {
  ConfirmKind kind = ConfirmKind::EndTask;
  uint32_t target = 0;  // a process id, or a session id for LogOff
  std::string name;
  // When the process was seen starting (seconds after boot), so that the confirmed action
  // cannot reach a later process that took over the PID; empty when the storer did not know.
  std::optional<uint64_t> started_secs;
  // LowerPriority: the level asked for, or efficiency mode on when `efficiency` is set.
  PriorityLevel level = PriorityLevel::Unknown;
  bool efficiency = false;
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
  bool tray_available = false;  // the notification-area icon exists; the frame logic keeps it
  Page page = Page::Processes;
  // The helpers that open files and raise rights, and where the rights over a process's
  // priority come from: this system's own; tests put stand-ins here.
  ShellHelpers shell_helpers;
  NiceRightsSource nice_rights = nice_rights_of;
};

using ui::SortState;

struct ProcessRowsHold;  // the Processus rows as last shown (pages/processes/process_table.hpp)

struct ProcessesPageState {
  std::string filter;                  // the filter field's query
  std::optional<uint32_t> selected;    // PID of the selected process
  std::unordered_set<std::string> expanded;  // expansion keys of the opened groups
  bool frozen = false;     // "Figer": App::ui keeps the current snapshot while set
  bool apps_only = false;  // the "Applications" chip
  SortState sort{2, true};  // "CPU", highest first
  // The anomaly banner's place: taken or given back only while the pointer is not over the
  // banner or the table below it, so no row moves under the pointer.
  bool banner_shown = false;
  float banner_height = 0;  // the place it took when last drawn, spacing included
  std::shared_ptr<ProcessRowsHold> held_rows;  // made by the table when first drawn
};

struct DetailLinesHold;  // the Détails lines as last shown (pages/details/details_page.hpp)

struct DetailsPageState {
  std::string filter;                // the filter field's query, in the Processus page's language
  std::optional<uint32_t> selected;  // PID of the selected process; kept after it ends
  SortState sort{1, false};          // "PID", ascending
  bool tree = false;                 // "Arbre": children under their parents
  std::shared_ptr<DetailLinesHold> held_lines;  // made by the table when first drawn
};

// What the file-lock lookup leaves for the Diagnostic page: its answer or its error text.
using FileLockOutcome = Result<FileLockAnswer>;

// The card the user clicked last on the Diagnostic page, by kind and PID.
struct AlertSelection {
  static constexpr uint8_t kNone = 255;  // no kind: nothing selected yet
  uint8_t kind = kNone;
  uint32_t pid = 0;
};

// The Diagnostic cards as last shown, by kind and PID (kind_and_pid): while the pointer rests on
// the page they keep their places, ended ones included, and new findings wait, since the tool
// box may stand below them.
using AlertCards = ui::HeldRows<Alert, uint64_t>;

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
  AlertCards cards{ui::Newcomers::Wait};
};

// The last 60 processor percentages of each process id, newest last.
struct ProcessCpuHistory {
  static constexpr std::size_t kCapacity = 60;
  std::unordered_map<uint32_t, FixedRing<float, kCapacity>> rings;
};

// Appends each process's `cpu` to the ring of its id (a new ring for a new id) and forgets
// the ids that are no longer in the snapshot.
void update_process_cpu_history(ProcessCpuHistory& history, const Snapshot& snapshot);

// The view the Perf. page shows below its navigation row.
enum class PerfCategory : uint8_t { Overview, Cpu, Memory, Disks, Network, Gpu };

struct PerfPageState {
  std::size_t window = 0;  // history span: 0 = 60 s, 1 = 10 min, anything else = 24 h
  PerfCategory category = PerfCategory::Overview;
};

struct HistoryPageState {
  std::optional<std::size_t> selected;  // bucket counted from the newest (0)
  SortState sort{1, true};              // "TEMPS PROCESSEUR", largest first
  uint8_t window = 0;                   // 0 = 10 minutes, 1 = 24 hours
};

// A list loaded by a thread: the slot it is handed in, and when the last load started (none:
// the page's next frame starts one).
template <typename T>
struct ListLoader {
  ResultSlotPtr<T> slot = std::make_shared<ResultSlot<T>>();
  std::optional<std::chrono::steady_clock::time_point> last_load;
};

// The services list, or why it could not be read.
using ServicesOutcome = Result<std::vector<ServiceInfo>>;

// The Services page's state chips: "Tous", "En cours", "Arrêtés".
enum class ServiceStateFilter : uint8_t { All, Running, Stopped };

// What the Réglages page last read of the system's integration (absent: read on the next frame).
struct IntegrationState {
  std::optional<std::string> other_monitor;  // the override's command, whoever put it there
  bool run_at_startup = false;               // the user's autostart entry exists
  bool replaced_by_us = false;               // the system monitor's entry starts this program
  std::optional<std::chrono::steady_clock::time_point> last_read;
};

struct SettingsPageState {
  IntegrationState integration;
  // The port field's value while it is dragged or typed; applied when the edit ends.
  std::optional<int> port_edit;
};

// The Démarrage rows by file id, re-sorted at once when the user sorts them.
using StartupRows = ui::HeldRows<StartupEntry, std::string, SortState>;

struct PageStates {
  ProcessesPageState processes;
  DetailsPageState details;
  PerfPageState perf;
  HistoryPageState history;
  ListLoader<std::vector<StartupEntry>> startup_loader;
  DiagnosticPageState diagnostic;
  SettingsPageState settings;
  SortState startup_sort;
  // The Démarrage rows as last shown, kept while the pointer is on the table so that a reload
  // never moves a row under it.
  StartupRows startup_rows;
  ListLoader<std::vector<SessionInfo>> sessions_loader;
  std::set<uint32_t> sessions_expanded;  // sessions whose process lines are shown
  std::string session_message;           // the "Message à envoyer" field
  ListLoader<ServicesOutcome> services_loader;
  ServiceStateFilter services_filter = ServiceStateFilter::All;
  std::string services_query;
  std::optional<std::string> services_selected;  // name of the selected service
  SortState services_sort;
  ProcessCpuHistory cpu_history;
  // The compact view's busiest processes as last shown, kept while the pointer rests on them.
  ui::HeldRows<const ProcessInfo*, uint32_t> compact_rows;
  // Each session's process lines as last shown, kept while the pointer rests on the list.
  std::map<uint32_t, ui::HeldRows<const ProcessInfo*, uint32_t>> session_lines;
};

}  // namespace mardelion
