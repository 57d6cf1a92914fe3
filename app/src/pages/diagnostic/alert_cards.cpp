/*
 * Draws the Diagnostic page's anomaly cards with Dear ImGui. alert_cards asks expanded_card which
 * card to open, then frames each card's header and headline through alert_card_content. Under the
 * open card it adds a detail frame whose body, alert_graph, shows the detail text, a graph of the
 * alert's series scaled by alert_graph_top, and the action row. Clicking a card that has not ended
 * writes its kind and PID into the caller's AlertSelection, which expanded_card reads on later
 * frames. Ended cards keep their place but draw muted and ignore clicks.
 */
#include "pages/diagnostic/alert_cards.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>

#include "pages/diagnostic/alert_actions.hpp"
#include "pages/processes/process_rows.hpp"
#include "text/one_line.hpp"
#include "theme/format.hpp"
#include "theme/theme.hpp"
#include "widgets/controls.hpp"
#include "widgets/frame.hpp"
#include "widgets/graph.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion {
namespace {

constexpr float kCardMargin = 12;
constexpr float kCardRounding = 10;
// Height of the series graph in the detail panel, in the same units as the widths used elsewhere
// on the page.
constexpr float kGraphHeight = 110;
// Fill of the open card's detail frame, drawn apart from the card fill above it.
constexpr theme::Rgb kDetailFill{15, 18, 22};

// Wrapped text at the given proportional size. When theme::font gives null, no font is pushed, so
// the text uses the current font. A wrap position of 0 wraps at the window's content edge.
void sized_text(float size, theme::Rgb colour, std::string_view text) {
  ImFont* font = theme::font(theme::FontFamily::Proportional, size);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

// One line, never wrapped (the caller fits it to its room).
void line_text(const ui::FontSpec& face, theme::Rgb colour, std::string_view text) {
  ImFont* font = theme::font(face.family, face.size);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // A negative wrap position turns wrapping off, so a too-long line runs past its room rather than
  // adding rows.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

// Widens the current group to the whole available width.
void full_width() { ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0)); }


}  // namespace

// StuckThread and CpuHog share the accent colour, and both leak kinds share the memory colour. The
// return after the switch covers any value outside the listed enumerators.
theme::Rgb alert_colour(AlertKind kind) {
  switch (kind) {
    case AlertKind::NotResponding: return theme::kError;
    case AlertKind::StuckThread: return theme::kAccent;
    case AlertKind::MemoryLeak:
    case AlertKind::HandleLeak: return theme::kMemory;
    case AlertKind::UnusualProgram: return theme::kWarning;
    case AlertKind::CpuHog: return theme::kAccent;
  }
  return theme::kMutedText;
}

std::string_view alert_graph_title(AlertKind kind) {
  switch (kind) {
    case AlertKind::MemoryLeak: return "Mémoire privée (Mo)";
    case AlertKind::HandleLeak: return "Handles";
    default: return "Processeur (% du total)";
  }
}

// The floor of 1 keeps the top positive for an empty or all-zero series, and the result adds 15 %
// headroom. For example, {20, 80, NaN} keeps 80 and gives 92, while an empty series gives 1.15.
float alert_graph_top(std::span<const float> series) {
  float largest = 1.0f;
  for (const float v : series)
    if (v > largest) largest = v;  // NaN never compares greater
  return largest * 1.15f;
}

std::string alert_graph_caption(const Alert& alert) {
  return fmt::format("{} · sommet de l'échelle : {:.0f}", alert_graph_title(alert.kind), alert_graph_top(alert.series));
}

// The selection stores the kind as uint8_t, so the match compares in that form. When the selected
// alert is gone, the first card is opened instead, so one card is open whenever any exist.
std::optional<std::size_t> expanded_card(std::span<const AlertCards::Shown> cards, const AlertSelection& selection) {
  if (cards.empty()) return std::nullopt;
  if (selection.kind != AlertSelection::kNone)
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const Alert& alert = cards[i].row;
      if (static_cast<uint8_t>(alert.kind) == selection.kind && alert.pid == selection.pid) return i;
    }
  return 0;
}

// The kind goes in the upper 32 bits and the PID in the lower bits. For example, kind value 2 with
// PID 1234 gives 2·2³² + 1234 = 8589935826.
uint64_t kind_and_pid(const Alert& alert) { return static_cast<uint64_t>(alert.kind) << 32 | alert.pid; }

void alert_card_header(const Alert& alert, bool ended) {
  // One row at every width, so that a card keeps its height as its age grows ("59 s", then
  // "1 min 00"): the kind's label gives way, ending with "…", before the age is cut.
  const ui::FontSpec small{theme::FontFamily::Proportional, theme::kSmallTextSize};
  const float width = ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The age is fitted first, against the full width, so it is only cut when it alone is too wide.
  // The label gets what remains after the age and one gap: with a width of 300, an age 60 wide and
  // a gap of 8, the label gets 232.
  const std::string age = ui::fit_text(fmt::format("depuis {}", format_duration(alert.duration_secs)), small, width);
  const std::string kind = ui::fit_text(label(alert.kind), small, width - ui::text_width(age, small) - gap);
  // An empty label is skipped together with its gap, so the age then starts the row.
  if (!kind.empty()) {
    line_text(small, ended ? theme::kMutedText : alert_colour(alert.kind), kind);
    ImGui::SameLine(0, gap);
  }
  line_text(small, theme::kMutedText, age);
}

void alert_card_content(const Alert& alert, bool ended) {
  full_width();
  alert_card_header(alert, ended);
  // On an ended card only the name line changes to the muted colour; the headline below is muted
  // in every case.
  if (ended) ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ui::strong_text(fmt::format("{}  ·  PID {}", one_line(alert.name), alert.pid));
  if (ended) ImGui::PopStyleColor();
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ui::wrapped_text(alert.headline);
  ImGui::PopStyleColor();
}

void no_alert_card() {
  full_width();
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kSuccess.vec4());
  ui::wrapped_text("Rien d'anormal détecté pour le moment.");  // one line but in the smallest window
  ImGui::PopStyleColor();
}

void alert_graph(const Alert& alert, const ProcessInfo* process, AppState& state, bool ended) {
  full_width();
  if (ended) ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ui::wrapped_text(alert.detail);  // a line break starts a new line
  if (ended) ImGui::PopStyleColor();
  // A graph needs at least three values; with fewer, only the text and the actions are shown.
  if (alert.series.size() > 2) {
    sized_text(theme::kSmallTextSize, theme::kMutedText, alert_graph_caption(alert));
    ui::graph_widget(kGraphHeight, alert.series, alert.series.size(), alert_graph_top(alert.series),
                     (ended ? theme::kMutedText : alert_colour(alert.kind)).u32());
  }
  alert_actions(process, state, alert, ended);
}

// With no cards, one "nothing found" frame is drawn. The two PushIDs key each card's widgets by
// kind and PID, so their IDs follow the alert rather than its position in the list.
void alert_cards(std::span<const AlertCards::Shown> cards, AlertSelection& selected, AppState& state) {
  const auto expanded = expanded_card(cards, selected);
  if (!expanded) {
    ui::framed(theme::kCardFill, theme::kSeparator, kCardMargin, kCardRounding, [](float) { no_alert_card(); });
    return;
  }
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const Alert& alert = cards[i].row;
    const bool ended = cards[i].ended;
    const bool open = i == *expanded;
    ImGui::PushID(static_cast<int>(alert.kind));
    ImGui::PushID(static_cast<int>(alert.pid));
    const theme::Rgb border = open && !ended ? alert_colour(alert.kind) : theme::kSeparator;
    const ui::Rect card = ui::framed(theme::kCardFill, border, kCardMargin, kCardRounding,
                                     [&](float) { alert_card_content(alert, ended); });
    // ItemAdd registers the whole framed rectangle as one item, so a click anywhere on the card
    // selects it. The card to open was chosen at the top, so a new selection shows from the next
    // frame.
    const ImGuiID id = ImGui::GetID("carte");
    if (ImGui::ItemAdd(card, id) && ui::item_response(card, id, true).clicked && !ended)
      selected = AlertSelection{static_cast<uint8_t>(alert.kind), alert.pid};
    if (open) {
      // The process may be null when the PID is no longer in the snapshot; alert_actions takes
      // that case.
      const ProcessInfo* process = find_process(*state.snapshot, alert.pid);
      // The snapshot stays alive for the frame: AppState holds it until the next frame starts.
      const SnapshotPtr keep = state.snapshot;
      ui::framed(kDetailFill, theme::kSeparator, kCardMargin, kCardRounding,
                 [&](float) { alert_graph(alert, process, state, ended); });
    }
    ImGui::PopID();
    ImGui::PopID();
  }
}

}  // namespace mardelion
