/*
 * Draws the Diagnostic tool box: five collapsible framed cards, each running one tool against one
 * snapshot pointer taken per frame. The port tool parses the typed number and scans each process's
 * listening ports. The file tool starts a background lookup, reads its result slot every frame,
 * and offers to end each holder through the pending confirmation. tool_card keeps each card's open
 * state in the root window's storage under a fixed ID, so it survives the panel moving between
 * layouts.
 */
#include "pages/diagnostic/tool_box.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "pages/diagnostic/compare_tool.hpp"
#include "pages/diagnostic/file_lock_job.hpp"
#include "pages/diagnostic/report_tool.hpp"
#include "pages/diagnostic/why_slow_tool.hpp"
#include "pages/processes/process_filter.hpp"
#include "text/fields.hpp"
#include "text/one_line.hpp"
#include "text/plural.hpp"
#include "theme/palette.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/frame.hpp"
#include "win/trim.hpp"

namespace mardelion {
namespace {

constexpr float kCardMargin = 12;
constexpr float kCardRounding = 10;
// The port field is at most this wide and narrows with the available room.
constexpr float kPortFieldWidth = 150;

void coloured_line(theme::Rgb colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ui::wrapped_text(text);
  ImGui::PopStyleColor();
}

// A framed card whose collapsing header (open state kept by the toolkit under the title)
// shows the body, indented, while it is open.
template <class Body>
void tool_card(const char* title, Body body) {
  ui::framed(theme::kCardFill, theme::kSeparator, kCardMargin, kCardRounding, [&](float width) {
    // A zero-height dummy as wide as the frame's inner width makes the card fill the panel even
    // when closed.
    ImGui::Dummy(ImVec2(width, 0));
    // The card is the frame: the header is a plain title row, lit only under the pointer.
    ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0, 0, 0, 0));
    // Its open state is kept under the title in the page's own window, so a card stays open
    // when a narrower window moves the tool box below the findings, or a wider one back.
    ImGuiWindow* page_window = ImGui::GetCurrentWindow()->RootWindow;
    // The child's own storage is put back before the body runs, so only the header's open state
    // lives in the root window.
    ImGuiStorage* own_storage = ImGui::GetStateStorage();
    ImGui::SetStateStorage(&page_window->StateStorage);
    // A fixed override ID makes the header's key independent of the ID stack, which differs
    // between the side panel and the inline layout.
    ImGui::PushOverrideID(ImHashStr("boite-a-outils"));
    const bool open = ImGui::CollapsingHeader(title);
    ImGui::PopID();
    ImGui::SetStateStorage(own_storage);
    ImGui::PopStyleColor();
    if (open) {
      ImGui::Indent();
      body();
      ImGui::Unindent();
    }
  });
}

}  // namespace

// Accepts surrounding white space, one leading '+', and leading zeros. For example, " +080 " gives
// 80, "000000443" gives 443 because zeros go before the length check, and "65536" gives nothing.
std::optional<uint16_t> parse_port(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!text::is_decimal(text)) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  uint32_t value = 0;
  if (text.size() > 5 || !text::parse_number(text, value) || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The cursor resumes after the last match, so repeated calls return each owner once. Processes
// whose ports are unknown are skipped.
const ProcessInfo* find_port_owner(std::span<const ProcessInfo> processes, std::size_t& cursor, uint16_t port) {
  while (cursor < processes.size()) {
    const ProcessInfo& p = processes[cursor++];
    if (!p.listening_ports) continue;
    for (const uint16_t listening : *p.listening_ports)
      if (listening == port) return &p;
  }
  return nullptr;
}

// If any process's ports are unknown, the text cannot claim that nobody listens.
std::string_view no_port_owner_text(std::span<const ProcessInfo> processes) {
  const bool some_unknown =
      std::any_of(processes.begin(), processes.end(), [](const ProcessInfo& p) { return !p.listening_ports; });
  return some_unknown ? kPortUnexaminedText : "Aucun processus n'écoute sur ce port.";
}

std::vector<std::string> port_owner_lines(std::span<const ProcessInfo> processes, uint16_t port) {
  std::vector<std::string> lines;
  std::size_t cursor = 0;
  while (const ProcessInfo* p = find_port_owner(processes, cursor, port))
    lines.push_back(fmt::format("{} · PID {}", one_line(p->name), p->pid));
  return lines;
}

// Trims white space, then every quote at either end, for pasted quoted paths. For example, ` "C:\a
// b.txt" ` gives C:\a b.txt. Spaces inside the quotes are kept, since the trim is not repeated.
std::string search_path(std::string_view typed) {
  typed = trim_white_space(typed);
  while (!typed.empty() && typed.front() == '"') typed.remove_prefix(1);
  while (!typed.empty() && typed.back() == '"') typed.remove_suffix(1);
  return std::string(typed);
}

void port_tool(std::string& port_text, const Snapshot& snapshot) {
  const float field = std::min(kPortFieldWidth, ImGui::GetContentRegionAvail().x);
  ImGui::SetNextItemWidth(field);
  ImGui::InputTextWithHint("##port", ui::field_hint("Numéro de port", field).c_str(), &port_text);
  const auto port = parse_port(port_text);
  if (!port) return;
  const auto lines = port_owner_lines(snapshot.processes, *port);
  if (lines.empty()) ui::wrapped_text(std::string(no_port_owner_text(snapshot.processes)));
  for (const auto& line : lines) ImGui::TextUnformatted(line.c_str());
}

void locker_row(const FileHolder& holder, std::optional<PendingConfirm>& pending) {
  ImGui::PushID(static_cast<int>(holder.pid));
  // A long name is cut with "…" so that "Terminer" stays beside it.
  ui::Toolbar row;
  const float button = ui::button_width("Terminer");
  const std::string text = fmt::format("{} · PID {}", one_line(holder.name), holder.pid);
  // The clamp keeps the name's width at least 1, and no wider than its text, so a short name takes
  // only its own room.
  const float width = std::clamp(row.line_width() - button - ImGui::GetStyle().ItemSpacing.x, 1.0f,
                                 ImGui::CalcTextSize(text.c_str()).x);
  row.place(width, true);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetTextLineHeight();
  ImGui::Dummy(ImVec2(width, height));
  ui::cell_text(ui::Rect(at, ImVec2(at.x + width, at.y + height)), {ui::HAlign::Left, ui::VAlign::Center}, text,
                {theme::FontFamily::Proportional, theme::kBodyTextSize}, theme::kText.u32());
  row.place(button);
  // The button only records a pending confirmation carrying the PID, name and start time; the
  // confirmation dialog then acts on it.
  if (ui::button("Terminer").clicked)
    pending = PendingConfirm{ConfirmKind::EndTask, holder.pid, holder.name, holder.started_secs};
  ImGui::PopID();
}

void file_lock_tool(DiagnosticPageState& page, AppState& state) {
  // A dropped file replaces the typed text with the first dropped path.
  if (state.ctx && !state.ctx->dropped_paths().empty()) page.file_path = state.ctx->dropped_paths().front();
  const float field = ImGui::GetContentRegionAvail().x;
  ImGui::SetNextItemWidth(field);
  ImGui::InputTextWithHint("##chemin", ui::field_hint("Chemin complet ou fichier glissé ici", field).c_str(),
                           &page.file_path);
  // A repeat click while the same path is still being looked up starts nothing new.
  if (ui::button("Chercher").clicked) start_file_lock_lookup(page, state, search_path(page.file_path));

  // No stored outcome yet means nothing is shown; a stored error is shown in the error colour.
  const auto outcome = page.file_lockers->copy();
  if (!outcome) return;
  if (!*outcome) {
    coloured_line(theme::kError, outcome->error());
    return;
  }
  const FileLockAnswer& answer = outcome->value();
  // When some processes could not be examined, the empty answer only speaks for those that were.
  if (answer.holders.empty())
    ui::wrapped_text(answer.unexamined == 0 ? "Aucun processus ne tient ce fichier."
                                            : "Aucun des processus examinés ne tient ce fichier.");
  for (const auto& holder : answer.holders) locker_row(holder, state.pending);
  if (answer.unexamined > 0)
    coloured_line(theme::kWarning, fmt::format("{} processus {} (droits insuffisants).", answer.unexamined,
                                               by_count(answer.unexamined, "n'a pas pu être examiné",
                                                        "n'ont pas pu être examinés")));
}

void tool_box(DiagnosticPageState& page, AppState& state) {
  // One snapshot for every tool of the frame.
  const SnapshotPtr snapshot = state.snapshot;
  ui::strong_text("Boîte à outils");
  tool_card("Qui utilise ce port ?", [&] { port_tool(page.port_text, *snapshot); });
  tool_card("Qui bloque ce fichier ?", [&] { file_lock_tool(page, state); });
  tool_card("Pourquoi mon PC rame ?", [&] { why_slow_tool(state.history); });
  tool_card("Comparer deux instants", [&] { compare_tool(page.baseline, snapshot); });
  tool_card("Rapport de diagnostic", [&] { report_tool(snapshot, state); });
}

void diagnostic_tools_panel(DiagnosticPageState& page, AppState& state) {
  // A zero size makes the child fill the remaining room of the panel.
  if (ImGui::BeginChild("boite-a-outils", ImVec2(0, 0), false)) tool_box(page, state);
  ImGui::EndChild();
}

}  // namespace mardelion
