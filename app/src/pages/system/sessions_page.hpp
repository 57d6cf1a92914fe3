#pragma once
// The Sessions page: one card per login session with the load of its processes; a message to
// its user, locking it, and ending it after confirmation.

#include <set>
#include <span>
#include <string>
#include <utility>
#include <optional>
#include <vector>

#include "app/app_state.hpp"
#include "widgets/controls.hpp"

namespace mardelion {

// The processes of one session, busiest first, and their sums.
struct SessionLoad {
  std::vector<const ProcessInfo*> members;  // by cpu, then private working set, both descending
  float cpu = 0;
  // The members' known figures added up; unknown when there are members and none is known.
  std::optional<uint64_t> memory = 0u;
  std::optional<double> io_rate = 0.0;
};

// Where the processes of each user's own service manager count: desktops started by systemd
// run the user's applications there, outside every session's scope. They count in the user's
// display session, else in the user's only session; nowhere when the user has several and
// logind names none of them. Pairs of (the sampler's number for that place, the session's id).
using ManagerSessions = std::vector<std::pair<uint32_t, uint32_t>>;
ManagerSessions manager_sessions(std::span<const SessionInfo> sessions);

// The processes of the session: those of its scope, and those of a user's service manager
// that `managers` hands to it.
SessionLoad session_load(const Snapshot& snapshot, uint32_t session_id, const ManagerSessions& managers = {});

// "{station} {id} · {state} · {n} processus", the first part trimmed.
std::string session_subtitle(const SessionInfo& session, std::size_t process_count);

void sessions_page(PageStates& pages, AppState& state);
void sessions_header(AppState& state, std::string& message);
void sessions_toolbar(AppState& state, std::string& message, ui::Toolbar& bar);
void sessions_list(std::span<const SessionInfo> sessions, const Snapshot& snapshot, PageStates& pages, AppState& state);
// The process lines of a session, as last shown.
using SessionLines = ui::HeldRows<const ProcessInfo*, uint32_t>;

// `resting`: the pointer rests on the list, whose process lines then keep their places.
void session_card(const SessionInfo& session, const SessionLoad& load, PageStates& pages, AppState& state,
                  bool resting);
void session_summary(const SessionInfo& session, const SessionLoad& load);
void session_name_cell(const SessionInfo& session, const SessionLoad& load);
void session_actions(PageStates& pages, const SessionInfo& session, AppState& state);

}  // namespace mardelion
