/*
 * Draws the Sessions page: a header with a message field and, when an account settings command
 * exists, a button to open it, then a scrolling list of cards, one per login session.
 * sessions_page schedules the sessions load and shows a spinner until the loader's slot holds a
 * list. sessions_list then works out once per frame which session each user's service manager
 * counts in, and for each session gathers its processes and sums with session_load before drawing
 * its card. A card shows its member lines only while its id is in pages.sessions_expanded. The
 * message typed in the header is shared by every card's send button.
 */
#include "pages/system/sessions_page.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "actions/desktop_tools.hpp"
#include "cell_order.hpp"
#include "pages/dispatch.hpp"
#include "pages/processes/process_context_menu.hpp"
#include "pages/system/loaders.hpp"
#include "platform/system_bus.hpp"
#include "theme/format.hpp"
#include "theme/palette.hpp"
#include "win/trim.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/frame.hpp"
#include "widgets/table.hpp"

namespace mardelion {
namespace {

constexpr float kMessageWidth = 260;
constexpr float kNameWidth = 220;
constexpr float kLineHeight = 22;
constexpr float kFiguresWidth = 300;     // processor, memory and I/O of a member line
constexpr float kLeastMemberName = 110;  // a narrower name puts the figures under it
constexpr float kSummaryGap = 16;
constexpr float kLeastListHeight = 200;  // below it the page scrolls instead
constexpr float kCardMargin = 12;
constexpr float kCardRounding = 10;
constexpr const char* kAccountsLabel = "Gérer les comptes";

// float total order: NaN after every number, as the sampler never gives one but a sort must
// stay strict.
bool cpu_before(float a, float b) {
  // A float differs from itself only when it is NaN. cpu_before(NaN, 5) is false and cpu_before(5,
  // NaN) is true, and two NaNs compare equal. Between numbers the larger comes first:
  // cpu_before(30, 10) is true.
  const bool na = a != a, nb = b != b;
  if (na || nb) return !na && nb;
  return a > b;
}

// The cells of a member line: the name, then processor, memory and I/O at the right end; on a
// card too narrow for the name beside them, the figures go under it, a third of the width each.
struct MemberCells {
  ui::Rect name, cpu, memory, io;
};

MemberCells member_cells(ImVec2 at, float width, bool stacked) {
  const float right = at.x + width;
  if (!stacked) {
    const float bottom = at.y + kLineHeight;
    // The last 300 px, which is kFiguresWidth, are split 90/100/110 between processor, memory and
    // I/O. With x = 0 and width 500 that gives name 0–200, cpu 200–290, memory 290–390 and io
    // 390–500. The name's right edge is clamped so it never ends left of its start.
    return {ui::Rect(at, ImVec2(std::max(at.x, right - 300), bottom)), ui::Rect(ImVec2(right - 300, at.y), ImVec2(right - 210, bottom)),
            ui::Rect(ImVec2(right - 210, at.y), ImVec2(right - 110, bottom)), ui::Rect(ImVec2(right - 110, at.y), ImVec2(right, bottom))};
  }
  // Stacked: the name takes the whole first line and the three figures share the second line in
  // equal thirds.
  const float mid = at.y + kLineHeight, bottom = mid + kLineHeight, third = width / 3;
  return {ui::Rect(at, ImVec2(right, mid)), ui::Rect(ImVec2(at.x, mid), ImVec2(at.x + third, bottom)),
          ui::Rect(ImVec2(at.x + third, mid), ImVec2(at.x + 2 * third, bottom)), ui::Rect(ImVec2(at.x + 2 * third, mid), ImVec2(right, bottom))};
}

// An ended process keeps its line while the pointer rests on the list, muted, without a menu.
void process_lines(std::span<const SessionLines::Shown> lines, float width, AppState& state) {
  const ui::FontSpec font13{theme::FontFamily::Proportional, 13};
  // Lines stack below a width of 410 (300 + 110). A width of 400 stacks, each line then being 44
  // px high.
  const bool stacked = width - kFiguresWidth < kLeastMemberName;
  const float height = stacked ? 2 * kLineHeight : kLineHeight;
  for (const auto& [p, ended] : lines) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The pid scopes both the button id and the popup id, so each line opens and checks its own
    // menu.
    ImGui::PushID(static_cast<int>(p->pid));
    // Disabling makes an ended line ignore clicks. `menu` also tests `ended`, so no menu opens on
    // a process that is gone.
    ImGui::BeginDisabled(ended);
    ImGui::InvisibleButton("ligne", ImVec2(width, height), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    ImGui::EndDisabled();
    const bool menu = !ended && ImGui::IsItemClicked(ImGuiMouseButton_Right);
    if (ImGui::IsItemVisible()) {
      const ImU32 text = ended ? theme::kMutedText.u32() : theme::kText.u32();
      const MemberCells cells = member_cells(at, width, stacked);
      const ui::Alignment left{ui::HAlign::Left, ui::VAlign::Center}, flush{ui::HAlign::Right, ui::VAlign::Center};
      ui::cell_text(cells.name, left, p->name, font13, text);
      ui::cell_text(cells.cpu, flush, format_percent(p->cpu), font13, text);
      ui::cell_text(cells.memory, flush, format_known(p->private_working_set, format_bytes), font13, text);
      ui::cell_text(cells.io, flush, format_known(p->io_rate, format_bytes_per_sec), font13, theme::kMutedText.u32());
    }
    if (menu) ImGui::OpenPopup("menu-processus-session");
    if (ImGui::BeginPopup("menu-processus-session")) {
      // The menu acts on *p, which points into the snapshot that sessions_page holds for the
      // frame.
      process_context_menu(state, *p);
      ImGui::EndPopup();
    }
    ImGui::PopID();
  }
}

}  // namespace

// Each manager number is examined once, at the first session of its uid that gets a pair. The code
// counts that uid's sessions and keeps the first one that has a display. If none has a display and
// the uid has one session only, that session is used. With two sessions and no display, no pair is
// made.
ManagerSessions manager_sessions(std::span<const SessionInfo> sessions) {
  ManagerSessions managers;
  for (const auto& s : sessions) {
    const uint32_t number = platform::user_manager_number(s.uid);
    if (std::any_of(managers.begin(), managers.end(), [&](const auto& m) { return m.first == number; })) continue;
    const SessionInfo* home = nullptr;
    std::size_t count = 0;
    for (const auto& other : sessions) {
      if (other.uid != s.uid) continue;
      ++count;
      if (other.display && !home) home = &other;
    }
    if (!home && count == 1) home = &s;
    if (home) managers.emplace_back(number, home->id);
  }
  return managers;
}

SessionLoad session_load(const Snapshot& snapshot, uint32_t session_id, const ManagerSessions& managers) {
  SessionLoad load;
  // Both sums start unknown and are filled by add_known from each member.
  load.memory.reset();
  load.io_rate.reset();
  for (const auto& p : snapshot.processes) {
    uint32_t counted_in = p.session_id;
    for (const auto& [number, session] : managers)
      if (p.session_id == number) counted_in = session;
    if (counted_in != session_id) continue;
    load.members.push_back(&p);
    load.cpu += p.cpu;
    add_known(load.memory, p.private_working_set);
    add_known(load.io_rate, p.io_rate);
  }
  // An empty session shows zero memory and zero I/O rather than unknown.
  if (load.members.empty()) {
    load.memory = 0u;
    load.io_rate = 0.0;
  }
  // Busiest first, with NaN processor figures last. Ties go to the larger private working set. The
  // stable sort keeps snapshot order for lines that are still equal.
  std::stable_sort(load.members.begin(), load.members.end(), [](const ProcessInfo* a, const ProcessInfo* b) {
    if (cpu_before(a->cpu, b->cpu)) return true;
    if (cpu_before(b->cpu, a->cpu)) return false;
    return larger_first(a->private_working_set, b->private_working_set);
  });
  return load;
}

std::string session_subtitle(const SessionInfo& s, std::size_t count) {
  // logind's own id ("2", "c3"), the one the user's tools show.
  const std::string place = fmt::format("{} {}", s.station, platform::session_text(s.id));
  // Trimming drops the space left by an empty station, so " c3" becomes "c3". A station "seat0"
  // with id "2" gives "seat0 2 · {state} · 14 processus" for 14 members.
  return fmt::format("{} · {} · {} processus", trim_white_space(place), s.state, count);
}

void sessions_toolbar(AppState& state, std::string& message, ui::Toolbar& bar) {
  const auto& accounts = account_settings_command();
  // place_end reserves the field, plus the button and one item spacing when the button is shown.
  // Reserving that total first keeps both controls against the right edge. The places that follow
  // must come after it.
  const float field = bar.fit(kMessageWidth);
  float total = field;
  if (accounts) total += ui::button_width(kAccountsLabel) + ImGui::GetStyle().ItemSpacing.x;
  bar.place_end(total);
  bar.place(field);
  ImGui::SetNextItemWidth(field);
  ImGui::InputTextWithHint("##message", ui::field_hint("Message à envoyer", field).c_str(), &message);
  if (accounts) {
    bar.place(ui::button_width(kAccountsLabel));
    if (ui::button(kAccountsLabel).clicked) post_result(state.results_tx, "Paramètres ouverts", open_desktop_tool(*accounts));
  }
}

void sessions_header(AppState& state, std::string& message) {
  ui::Toolbar bar("Sessions");
  sessions_toolbar(state, message, bar);
}

void session_name_cell(const SessionInfo& s, const SessionLoad& load) {
  // No wider than the card.
  const float width = std::min(kNameWidth, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  ImGui::BeginGroup();
  ui::strong_text(s.user, 16, width);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  // Dummy reserves the subtitle's line, so the group's size includes the text that cell_text draws
  // into that fixed rectangle.
  ImGui::Dummy(ImVec2(width, h));
  ui::cell_text(ui::Rect(at, ImVec2(at.x + width, at.y + h)), {ui::HAlign::Left, ui::VAlign::Center},
                session_subtitle(s, load.members.size()), {theme::FontFamily::Proportional, theme::kSmallTextSize},
                theme::kMutedText.u32());
  ImGui::EndGroup();
}

void session_summary(const SessionInfo& s, const SessionLoad& load) {
  // The figures follow the name while the card is wide enough, and wrap under it otherwise.
  ui::FlowRow row(kSummaryGap);
  // Each place before an item lets the FlowRow move that item under the previous ones when the row
  // lacks room.
  row.place(std::min(kNameWidth, ImGui::GetContentRegionAvail().x));
  session_name_cell(s, load);
  const std::pair<const char*, std::string> figures[] = {{"Processeur", format_percent(load.cpu)},
                                                          {"Mémoire", format_known(load.memory, format_bytes)},
                                                          {"E/S", format_known(load.io_rate, format_bytes_per_sec)}};
  for (const auto& [label, value] : figures) {
    row.place(ui::info_row_width(label, value));
    ui::info_row(label, value);
  }
}

void session_actions(PageStates& pages, const SessionInfo& s, AppState& state) {
  ui::Toolbar bar;
  const bool expanded = pages.sessions_expanded.contains(s.id);
  const char* show = expanded ? "Masquer les processus" : "Voir les processus";
  bar.place(ui::button_width(show));
  if (ui::button(show).clicked) {
    if (expanded)
      pages.sessions_expanded.erase(s.id);
    else
      pages.sessions_expanded.insert(s.id);
  }
  bar.place(ui::button_width("Envoyer le message"));
  ImGui::BeginDisabled(pages.session_message.empty());
  // The button is disabled when the message is empty, and the click is checked against the message
  // again before sending.
  if (ui::button("Envoyer le message").clicked && !pages.session_message.empty())
    post_result(state.results_tx, "Message envoyé", send_session_message(s.id, pages.session_message));
  ImGui::EndDisabled();
  bar.place(ui::button_width("Déconnecter"));
  if (ui::button("Déconnecter").clicked) {
    post_result(state.results_tx, "Session verrouillée", disconnect_session(s.id));
    // Clearing last_load, as after the startup switch, has the list reloaded so the session's new
    // state shows.
    pages.sessions_loader.last_load.reset();
  }
  // This tests the last item, the Déconnecter button, and tells the user that locking keeps the
  // session open.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("La session reste ouverte");
  bar.place(ui::button_width("Fermer la session"));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kError.vec4());
  const bool log_off = ui::button("Fermer la session").clicked;
  ImGui::PopStyleColor();
  // Logging off is not done here: it waits in state.pending until the user confirms.
  if (log_off) state.pending = PendingConfirm{ConfirmKind::LogOff, s.id, s.user, std::nullopt};
}

void session_card(const SessionInfo& s, const SessionLoad& load, PageStates& pages, AppState& state, bool resting) {
  ui::framed(theme::kCardFill, theme::kSeparator, kCardMargin, kCardRounding, [&](float width) {
    ImGui::Dummy(ImVec2(width, 0));
    session_summary(s, load);
    session_actions(pages, s, state);
    if (!pages.sessions_expanded.contains(s.id)) {
      // Collapsing drops the held lines, so a card expanded again starts from the current order.
      pages.session_lines.erase(s.id);
      return;
    }
    // The lines keep their places while the pointer rests on the list, so the menu opens on
    // the process it was aimed at.
    const auto& lines = pages.session_lines[s.id].arrange(load.members, resting, true,
                                                          [](const ProcessInfo* p) { return p->pid; }, state.snapshot);
    process_lines(lines, width, state);
  });
}

void sessions_list(std::span<const SessionInfo> sessions, const Snapshot& snapshot, PageStates& pages, AppState& state) {
  const ManagerSessions managers = manager_sessions(sessions);
  // Measured once for all cards, so every card keeps or releases its line order together.
  const bool resting = ui::pointer_on_space_left();
  for (const auto& s : sessions) {
    ImGui::PushID(static_cast<int>(s.id));
    session_card(s, session_load(snapshot, s.id, managers), pages, state, resting);
    ImGui::PopID();
  }
  // Held lines whose session is no longer listed are dropped, so the map does not grow with ended
  // sessions.
  std::erase_if(pages.session_lines, [&](const auto& entry) {
    return std::none_of(sessions.begin(), sessions.end(), [&](const SessionInfo& s) { return s.id == entry.first; });
  });
}

void sessions_page(PageStates& pages, AppState& state) {
  schedule_load(pages.sessions_loader, std::chrono::steady_clock::now(), kSessionsReloadSecs, state.ctx, load_sessions_job);
  // The slot's list is copied each frame, and a missing list means the first load has not yet
  // arrived.
  const std::optional<std::vector<SessionInfo>> content = pages.sessions_loader.slot->copy();
  sessions_header(state, pages.session_message);
  if (!content) {
    ui::spinner();
    // A repaint after 50 ms keeps the spinner turning and checks the slot again without waiting
    // for input.
    if (state.ctx) state.ctx->request_repaint_after(std::chrono::milliseconds(50));
    return;
  }
  // The page keeps its own reference: the rows point into it while a menu acts.
  const SnapshotPtr snapshot = state.snapshot;
  // The child fills the rest of the window, but never less than 200 px. Below that, the page
  // scrolls instead.
  if (ImGui::BeginChild("sessions", ImVec2(0, ui::rest_height(kLeastListHeight)), false))
    sessions_list(*content, *snapshot, pages, state);
  ImGui::EndChild();
}

}  // namespace mardelion
