#include "compact_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pages/processes/process_context_menu.hpp"
#include "theme/format.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/table.hpp"

namespace mardelion {

namespace {

constexpr float kMeterHeight = 22;
constexpr float kMeterSide = 54;
constexpr float kProcessHeight = 28;
constexpr float kCompactTextSize = 13;
constexpr std::size_t kCompactProcessRows = 6;

// A row of the full width and the given height, reserved in the layout.
ui::Rect reserve_row(float height) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(width, height));
  return ui::Rect(pos, ImVec2(pos.x + width, pos.y + height));
}

// NaN sorts as the least busy, so the order stays a strict weak ordering.
float busy_key(float cpu) { return std::isnan(cpu) ? -std::numeric_limits<float>::infinity() : cpu; }

void meter_row(const CompactMeter& meter) {
  const ui::Rect row = reserve_row(kMeterHeight);
  const ui::FontSpec font{theme::FontFamily::Proportional, kCompactTextSize};
  ui::cell_text(ui::Rect(row.Min, ImVec2(row.Min.x + kMeterSide, row.Max.y)), {ui::HAlign::Left, ui::VAlign::Center},
                meter.label, font, theme::kMutedText.u32());
  ui::progress_bar(ui::Rect(ImVec2(row.Min.x + kMeterSide, row.Min.y + 7), ImVec2(row.Max.x - kMeterSide, row.Max.y - 7)),
                   meter.percent / 100.0f, meter.color.u32());
  ui::cell_text(ui::Rect(ImVec2(row.Max.x - kMeterSide, row.Min.y), row.Max), {ui::HAlign::Right, ui::VAlign::Center},
                fmt::format("{:.0f} %", meter.percent), font, theme::kText.u32());
}

// An ended process keeps its row while the pointer rests on the list, muted, its "×" inert.
void process_row(AppState& state, const Snapshot& snapshot, const ProcessInfo& process, bool ended) {
  const ui::Rect row = reserve_row(kProcessHeight);
  const ui::FontSpec font{theme::FontFamily::Proportional, kCompactTextSize};
  const ImU32 text = ended ? theme::kMutedText.u32() : theme::kText.u32();
  ui::cell_text(ui::Rect(row.Min, ImVec2(row.Max.x - 110, row.Max.y)), {ui::HAlign::Left, ui::VAlign::Center},
                process.name, font, text);
  ui::cell_text(ui::Rect(ImVec2(row.Max.x - 110, row.Min.y), ImVec2(row.Max.x - 40, row.Max.y)),
                {ui::HAlign::Right, ui::VAlign::Center}, format_percent(process.cpu), font, text);

  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(row.Max.x - 34, row.Min.y + 2));
  ImGui::PushID(static_cast<int>(process.pid));
  ImGui::PushStyleColor(ImGuiCol_Text, ended ? theme::kMutedText.vec4() : theme::kError.vec4());
  ImGui::BeginDisabled(ended);
  const bool clicked = ImGui::Button("×", ImVec2(28, kProcessHeight - 4)) && !ended;
  ImGui::EndDisabled();
  ImGui::PopStyleColor();
  if (!ended && ImGui::IsItemHovered()) ImGui::SetTooltip("Terminer");
  ImGui::PopID();
  ImGui::SetCursorScreenPos(after);
  // With the start time, like every end request: a PID taken over while the dialog is open
  // must not end the newcomer.
  if (clicked) state.pending = end_request(ConfirmKind::EndTask, snapshot, process);
}

}  // namespace

std::array<CompactMeter, 4> compact_meters(const Snapshot& s) {
  float ram = 0;
  if (s.memory.total > 0) {
    const uint64_t used = s.memory.total - std::min(s.memory.available, s.memory.total);
    ram = static_cast<float>(static_cast<double>(used) / static_cast<double>(s.memory.total) * 100.0);
  }
  return {{
      {"CPU", s.cpu.total, theme::kProcessor},
      {"GPU", s.max_gpu_usage(), theme::kGraphics},
      {"RAM", ram, theme::kMemory},
      {"Disque", s.max_disk_active(), theme::kDisk},
  }};
}

std::vector<const ProcessInfo*> busiest_processes(const Snapshot& snapshot, std::size_t limit) {
  if (limit == 0) return {};
  std::vector<const ProcessInfo*> list;
  list.reserve(snapshot.processes.size());
  for (const auto& p : snapshot.processes)
    if (p.pid != 0) list.push_back(&p);
  const std::size_t kept = std::min(limit, list.size());
  std::stable_sort(list.begin(), list.end(),
                   [](const ProcessInfo* a, const ProcessInfo* b) { return busy_key(a->cpu) > busy_key(b->cpu); });
  list.resize(kept);
  return list;
}

void restore_button(AppState& state) {
  if (!ImGui::Button("Agrandir")) return;
  state.mini = false;
  if (!state.ctx) return;
  state.ctx->send(host::command::SetInnerSize{1360, 860});  // the host keeps it within the screen
  state.ctx->send(host::command::SetLevel{state.settings.always_on_top ? host::WindowLevel::AlwaysOnTop
                                                                        : host::WindowLevel::Normal});
}

void mini_title_row(AppState& state) {
  ImGui::AlignTextToFramePadding();
  ui::strong_text("Mardelion");
  const float width = ImGui::CalcTextSize("Agrandir").x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  restore_button(state);
}

void mini_view(AppState& state, PageStates& pages) {
  const SnapshotPtr shown = state.snapshot;
  const Snapshot& snapshot = *shown;
  mini_title_row(state);
  for (const auto& meter : compact_meters(snapshot)) meter_row(meter);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kNetwork.vec4());
  ImGui::TextUnformatted(fmt::format("↓ {}   ↑ {}", format_bits_per_sec(snapshot.total_receive()),
                                     format_bits_per_sec(snapshot.total_send()))
                             .c_str());
  ImGui::PopStyleColor();
  ImGui::Separator();
  // On a short window the busiest processes scroll under the meters, which stay. The rows keep
  // their places under their "×" while the pointer rests on them: a new sample would re-sort
  // them every second.
  if (ImGui::BeginChild("##plus-actifs", ImVec2(0, ui::rest_height(kProcessHeight)), false)) {
    const bool resting = ui::pointer_on_space_left();
    const auto& rows = pages.compact_rows.arrange(busiest_processes(snapshot, snapshot.processes.size()), resting, true,
                                                  [](const ProcessInfo* p) { return p->pid; }, shown, kCompactProcessRows);
    for (const auto& row : rows) process_row(state, snapshot, *row.row, row.ended);
  }
  ImGui::EndChild();
}

float confirm_message(std::string_view text, float max_width, bool whole) {
  constexpr float kMinWidth = 440;
  constexpr std::size_t kMaxLines = 3;
  // Never wider than the room it is given: the compact window is only 360 wide.
  const float width = max_width > 0 ? std::min(max_width, kMinWidth) : 0.0f;
  // The width alone, without the gap that follows an item: the text sits in the middle of the
  // toast, its inner margins equal above and below.
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 0));
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PopStyleVar();
  // A long message (a bus error can run to paragraphs) keeps three lines; the whole of it
  // shows under the pointer.
  const ui::WrappedText shown = ui::wrap_text_capped(text, ImGui::GetFont(), ImGui::GetFontSize(), width,
                                                     whole ? std::numeric_limits<std::size_t>::max() : kMaxLines);
  ImGui::TextUnformatted(shown.text.c_str());
  if (!shown.cut || !ImGui::IsWindowHovered()) return width;
  ImGui::BeginTooltip();
  // As wide as the message above it: a wider one would run off a narrow window.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width, 1.0f));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  return width;
}

}  // namespace mardelion
