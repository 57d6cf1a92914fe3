#include "pages/processes/processes_page.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "pages/delete_key.hpp"
#include "pages/perf/perf_figures.hpp"
#include "pages/perf/perf_series.hpp"
#include "pages/processes/process_context_menu.hpp"
#include "pages/processes/process_filter.hpp"
#include "pages/processes/process_inspector.hpp"
#include "pages/processes/process_rows.hpp"
#include "pages/processes/process_table.hpp"
#include "pages/processes/temperature_labels.hpp"
#include "text/one_line.hpp"
#include "text/plural.hpp"
#include "theme/format.hpp"
#include "theme/theme.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/table.hpp"
#include "widgets/frame.hpp"
#include "widgets/graph.hpp"

namespace mardelion {

namespace {

constexpr std::size_t kTilePoints = 60;
constexpr float kTileHeight = 86;
constexpr float kFilterWidth = 380;
constexpr float kInspectorWidth = 320;
constexpr float kInspectorMinPageWidth = 900;
constexpr float kStatusRoom = 22;
// The rows' least height: the part above the table gives way first, then the rows down to their
// floor (a view too short even for that scrolls as a whole).
constexpr float kLeastRowsHeight = 150;
constexpr float kLeastRowsFloor = 60;
// What the part above the table (toolbar, tiles, banner) keeps when it scrolls on its own: room
// for a whole tile, its tallest piece.
constexpr float kLeastTopHeight = kTileHeight;
// Tiles share a line while each keeps this width; the five then wrap as evenly as they can.
constexpr float kLeastTileWidth = 160;
constexpr std::size_t kTileCount = 5;
constexpr const char* kFilterHint = "Nom, PID, éditeur…   cpu>1 · mem>500 · port:8080";
constexpr float kBannerMargin = 8;
constexpr theme::Rgb kBannerFill{29, 24, 14};
constexpr float kBannerButtonRoom = 90;   // kept for "Analyser" after the summaries
constexpr float kLeastSummaryWidth = 120;
constexpr theme::Rgb kBannerBorder{107, 82, 32};
constexpr theme::Rgb kInspectorFill{15, 18, 22};

// The last 60 per-second points (all when fewer), oldest first: the Perf. page's 60 s span.
std::vector<float> last_minute(const HistoryModel& history, SampleAccessor field) {
  return window_series(history, 0, field).values;
}

bool ctrl_held(const AppState& state) { return state.ctx && state.ctx->held_modifiers().ctrl; }

void draw_tile(const ResourceTile& tile, float width, AppState& state) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::PushID(tile.label.c_str());
  const bool clicked = ImGui::InvisibleButton("tuile", ImVec2(width, kTileHeight));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  if (clicked) state.page = Page::Performance;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + width, pos.y + kTileHeight);
  draw->AddRectFilled(pos, end, theme::kCardFill.u32(), 10);
  draw->AddRect(pos, end, hovered ? tile.color.u32() : theme::kSeparator.u32(), 10, 0, 1);

  const ui::Rect area(ImVec2(pos.x + 10, pos.y + 10), ImVec2(end.x - 10, end.y - 10));
  // The value's share; on a narrow tile the label keeps the width it needs first.
  const ui::FontSpec label_font{theme::FontFamily::Proportional, 12.5f};
  const float label_width = ui::text_width(tile.label, label_font) + 6;
  const float s = std::max(std::min({0.64f * area.GetWidth(), 130.0f, area.GetWidth() - label_width}), 0.0f);
  const ui::Rect band(area.Min, ImVec2(area.Max.x, area.Min.y + 24));
  ui::cell_text(ui::Rect(band.Min, ImVec2(band.Max.x - s, band.Max.y)), {ui::HAlign::Left, ui::VAlign::Center},
                tile.label, label_font, theme::kMutedText.u32());
  ui::cell_text(ui::Rect(ImVec2(band.Max.x - s, band.Min.y), band.Max), {ui::HAlign::Right, ui::VAlign::Center},
                tile.value, {theme::FontFamily::Monospace, 18}, tile.color.u32());
  const ui::Rect graph(ImVec2(area.Min.x, area.Min.y + 27), ImVec2(area.Max.x, area.Max.y - 17));
  ui::paint_graph(graph, tile.values, kTilePoints, tile.scale, tile.color.u32(), false);
  ui::cell_text(ui::Rect(ImVec2(area.Min.x, area.Max.y - 14), area.Max), {ui::HAlign::Left, ui::VAlign::Center},
                tile.note, {theme::FontFamily::Proportional, 11}, theme::kMutedText.u32());
}

constexpr const char* kNoDisplayNote = "Aucun affichage graphique : la liste des applications n'est pas disponible.";
constexpr const char* kNoWindowListNote =
    "L'affichage ne publie aucune liste de fenêtres : la liste des applications n'est pas disponible.";

// A muted line at the top of the table, wrapped at its width.
void table_note(const char* text) {
  ImGui::Dummy(ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(theme::kMutedText.vec4(), "%s", text);
  ImGui::PopTextWrapPos();
}

std::string status_text(std::size_t process_count, bool frozen_or_ctrl, float sample_ms) {
  return fmt::format(
      "{} processus · {} · Ctrl maintenu : figer · Suppr : terminer · Ctrl+N : nouvelle tâche · collecte {:.0f} ms",
      process_count, frozen_or_ctrl ? "liste figée" : "en direct", sample_ms);
}

// The room the status line takes under the rows: it wraps on a narrow page. It is measured with
// either of its words and with figures of seven digits, so that the rows keep their place when
// the list is held or let go, and whatever the count and the collection time.
float status_room(float width) {
  constexpr std::size_t kWidestCount = 9'999'999;
  constexpr float kWidestMs = 9'999'999;
  float room = kStatusRoom;
  for (const bool held : {false, true}) {
    const std::string text = status_text(kWidestCount, held, kWidestMs);
    room = std::max(room, ImGui::CalcTextSize(text.c_str(), nullptr, false, width).y + ImGui::GetStyle().ItemSpacing.y);
  }
  return room;
}

void process_table(ProcessesPageState& page, AppState& state, ProcessCpuHistory& cpu_history, float status_height,
                   float rows_least) {
  const Snapshot& snapshot = *state.snapshot;
  // Rows keep their places while the pointer rests on the table, so a click acts on the row it
  // was aimed at (a new sample would sort a newcomer above it).
  const bool resting = ui::pointer_on_space_left();
  const auto& rows = held_process_rows(build_process_rows(snapshot.processes, page.filter, page.apps_only,
                                                          state.settings.group_processes, page.sort, page.expanded),
                                       resting, page, state);
  const float memory_size = snapshot.memory.total > 0 ? static_cast<float>(snapshot.memory.total) : 1.0f;
  {
    ui::ScrollTable table("processus-lignes", kProcessColumns, page.sort,
                          {.min_height = rows_least, .reserve_below = status_height});
    if (!table.open()) return;
    // Without a window list no process is known to own a window: say which is missing, the
    // display or its window manager's list, rather than showing an empty table. An empty port
    // search says that other processes' ports could not be examined, as the port tool does.
    if (page.apps_only && !snapshot.windows_listed)
      table_note(snapshot.display_found ? kNoWindowListNote : kNoDisplayNote);
    else if (rows.empty() && port_search_skipped(snapshot.processes, page.filter, page.apps_only))
      table_note(kPortUnexaminedText);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), kProcessRowHeight);
    while (clipper.Step())
      process_rows(static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd), rows,
                   page, state, cpu_history, memory_size);
    process_row_menu(state);
  }
  const std::string status = processes_status_text(snapshot, page.frozen || ctrl_held(state));
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(theme::kMutedText.vec4(), "%s", status.c_str());
  ImGui::PopTextWrapPos();
}

// How the page's height is shared: the table keeps its least height (header, rows, status line)
// and the part above it takes what it needs of the rest. In a view too short for both, that part
// scrolls on its own above the table, which stays in view: the page never scrolls as a whole
// around the rows' own scroll bar. The banner stands apart from that part, in view above the
// table, wherever the view holds it beside a tile's height of that part and the rows at their
// least height; in a shorter view it gives way first and scrolls with the toolbar and tiles.
struct PageSplit {
  float top = 0;          // the part above the table
  float rows_least = 0;   // the rows' least height
  float table_least = 0;  // the table's, header and status line included
};

// The height of the toolbar and tiles before they have been drawn once: a line of the toolbar
// and the lines of tiles. The toolbar may take more lines on a narrow page: the next frame then
// has the height as drawn.
float first_top_height(float width) {
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  const std::size_t per_line = tiles_per_line(width, ImGui::GetStyle().ItemSpacing.x);
  const auto lines = static_cast<float>((kTileCount + per_line - 1) / per_line);
  return ImGui::GetFrameHeight() + lines * (gap + kTileHeight);
}

float fixed_table_height(float status_height) {
  return ui::kHeaderHeight + ImGui::GetStyle().ItemSpacing.y + status_height;
}

bool banner_stands_apart(float view_height, float status_height, float banner_place) {
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  return banner_place > 0 &&
         view_height - kLeastTopHeight - gap - banner_place - fixed_table_height(status_height) >= kLeastRowsHeight;
}

// `banner_place`: the banner's when it stands apart, else 0.
PageSplit page_split(float view_height, float status_height, float top_content, float banner_place) {
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  const float fixed = fixed_table_height(status_height);
  const float below_top = gap + banner_place;
  PageSplit split;
  split.rows_least = std::clamp(view_height - kLeastTopHeight - below_top - fixed, kLeastRowsFloor, kLeastRowsHeight);
  split.table_least = fixed + split.rows_least;
  const float room = std::max(view_height - below_top - split.table_least, kLeastTopHeight);
  split.top = std::min(std::ceil(top_content), room);
  return split;
}

}  // namespace

std::array<ResourceTile, 5> resource_tile_data(const Snapshot& s, const HistoryModel& history) {
  float busiest_disk = 0;
  double disk_rate = 0;
  for (const auto& d : s.disks) {
    if (d.active > busiest_disk) busiest_disk = d.active;
    disk_rate += d.read + d.write;
  }
  double received = 0, sent = 0;
  for (const auto& n : s.nets) {
    received += n.receive;
    sent += n.send;
  }
  float busiest_gpu = 0;
  for (const auto& g : s.gpus)
    if (g.usage > busiest_gpu) busiest_gpu = g.usage;

  const uint64_t total = s.memory.total;
  const uint64_t used = memory_used(s.memory);
  const float memory_percent = total > 0 ? static_cast<float>(static_cast<double>(used) / static_cast<double>(total) * 100) : 0;

  std::vector<float> network = last_minute(history, [](const HistorySample& h) { return h.network; });
  const float network_scale = network_top(network);

  std::string gpu_note;
  if (s.gpus.empty())
    gpu_note = "aucune carte détectée";
  else
    gpu_note = fmt::format("{}", fmt::join(temperature_labels(s.gpus), " · "));

  return {{
      {"Processeur", theme::kProcessor, whole_percent(s.cpu.total),
       fmt::format("{} · {} threads", ghz(s.cpu.mhz), s.cpu.cores.size()),
       last_minute(history, [](const HistorySample& h) { return h.cpu; }), 100},
      {"Mémoire", theme::kMemory, whole_percent(memory_percent),
       fmt::format("{} / {}", format_bytes(used), format_bytes(total)),
       last_minute(history, [](const HistorySample& h) { return h.memory; }), 100},
      {"Disque", theme::kDisk, whole_percent(busiest_disk), format_bytes_per_sec(disk_rate),
       last_minute(history, [](const HistorySample& h) { return h.disk; }), 100},
      {"Réseau", theme::kNetwork, format_bits_per_sec(received), fmt::format("envoi {}", format_bits_per_sec(sent)),
       std::move(network), network_scale},
      {"Graphique", theme::kGraphics, s.gpus.empty() ? std::string("—") : whole_percent(busiest_gpu),
       std::move(gpu_note), last_minute(history, [](const HistorySample& h) { return h.gpu; }), 100},
  }};
}

std::vector<std::string> alert_summaries(std::span<const Alert> alerts) {
  std::vector<std::string> texts;
  texts.reserve(alerts.size());
  for (const auto& alert : alerts) texts.push_back(fmt::format("{} : {}", one_line(alert.name), label(alert.kind)));
  return texts;
}

std::string anomaly_banner_label(std::size_t count) {
  const std::string_view plural = by_count(count, "", "s");
  return fmt::format("{} comportement{} inhabituel{}", count, plural, plural);
}

std::string processes_status_text(const Snapshot& snapshot, bool frozen_or_ctrl) {
  return status_text(snapshot.processes.size(), frozen_or_ctrl, snapshot.sample_ms);
}

void processes_toolbar(ProcessesPageState& page, AppState& state) {
  ui::Toolbar bar;
  if (state.ctx && state.ctx->consume_key(host::Key::F, host::kCtrl)) ImGui::SetKeyboardFocusHere();
  const float filter_width = bar.fit(kFilterWidth);
  bar.place(filter_width);
  ImGui::SetNextItemWidth(filter_width);
  ImGui::InputTextWithHint("##filtre", ui::field_hint(kFilterHint, filter_width).c_str(), &page.filter);
  bar.place(ui::button_width("Grouper"));
  if (ui::chip_button(state.settings.group_processes, "Grouper"))
    state.settings.group_processes = !state.settings.group_processes;
  bar.place(ui::button_width("Applications"));
  if (ui::chip_button(page.apps_only, "Applications")) page.apps_only = !page.apps_only;
  processes_toolbar_actions(page, state, bar);
}

void processes_toolbar_actions(ProcessesPageState& page, AppState& state, ui::Toolbar& bar) {
  const char* freeze = page.frozen ? "Reprendre" : "Figer";
  // Sized for the wider of its two words, so the group does not move when it flips.
  const float freeze_width = std::max(ui::button_width("Reprendre"), ui::button_width("Figer"));
  bar.place_end(freeze_width + ImGui::GetStyle().ItemSpacing.x + ui::colored_button_width("Nouvelle tâche"));
  bar.place(freeze_width);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + freeze_width - ui::button_width(freeze));
  if (ui::button(freeze).clicked) page.frozen = !page.frozen;
  bar.place(ui::colored_button_width("Nouvelle tâche"));
  if (ui::colored_button("Nouvelle tâche", theme::kAccent.u32()).clicked) state.new_task = NewTaskDialog{};
}

std::size_t tiles_per_line(float width, float spacing) {
  const float fits = std::floor((width + spacing) / (kLeastTileWidth + spacing));
  const std::size_t most = fits >= kTileCount ? kTileCount : fits >= 1 ? static_cast<std::size_t>(fits) : 1;
  // As even as the lines allow: five on one line, three and two, two, two and one...
  const std::size_t lines = (kTileCount + most - 1) / most;
  return (kTileCount + lines - 1) / lines;
}

void resource_tiles(AppState& state) {
  const auto tiles = resource_tile_data(*state.snapshot, state.history);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  const std::size_t per_line = tiles_per_line(avail, spacing);
  const float width = std::max((avail - static_cast<float>(per_line - 1) * spacing) / static_cast<float>(per_line), 1.0f);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i % per_line != 0) ImGui::SameLine();
    draw_tile(tiles[i], width, state);
  }
}

void anomaly_banner_row(AppState& state) {
  const std::size_t shown = std::min<std::size_t>(state.alerts.size(), 3);
  const auto summaries = alert_summaries(std::span(state.alerts).first(shown));
  const std::string text = fmt::format("{}", fmt::join(summaries, "   ·   "));
  const std::string label = anomaly_banner_label(state.alerts.size());
  ui::framed(kBannerFill, kBannerBorder, kBannerMargin, 8, [&](float) {
    // One line while the summaries keep some room; else they go under the label, with the button.
    ui::Toolbar row;
    row.place(ui::text_width(label, {theme::FontFamily::Strong, theme::kBodyTextSize}), true);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kWarning.vec4());
    ui::strong_text(label);
    ImGui::PopStyleColor();
    const float button = ui::button_width("Analyser");
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float rest = std::max(row.room() - kBannerButtonRoom, 0.0f);
    if (rest < kLeastSummaryWidth) rest = std::max(row.line_width() - button - gap, 0.0f);
    row.place(rest);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float button_height = ImGui::GetFrameHeight();
    const ui::Rect rect(ImVec2(at.x, at.y + (button_height - 20) / 2), ImVec2(at.x + rest, at.y + (button_height + 20) / 2));
    ImGui::Dummy(ImVec2(rest, button_height));
    ui::cell_text(rect, {ui::HAlign::Left, ui::VAlign::Center}, text, {theme::FontFamily::Proportional, 13},
                  theme::kText.u32());
    row.place(button);
    if (ui::button("Analyser").clicked) state.page = Page::Diagnostic;
  });
}

void anomaly_banner_place(ProcessesPageState& page, AppState& state, bool pointer_on_table) {
  // While the pointer rests on the banner or the table, the banner's place neither comes, goes
  // nor changes its height: new findings wait (the Diagnostic tab counts them meanwhile), so it
  // never covers nor pushes a row.
  const bool settles = !pointer_on_table && !ui::pointer_on_space_left();
  if (settles) page.banner_shown = !state.alerts.empty();
  if (!page.banner_shown) return;
  const float before = ImGui::GetCursorPosY();
  // The findings are gone while the pointer is on the table: the place stays, empty.
  if (!state.alerts.empty()) anomaly_banner_row(state);
  const float drawn = ImGui::GetCursorPosY() - before;
  if (settles || page.banner_height <= 0) page.banner_height = drawn;
  if (drawn == page.banner_height) return;
  ImGui::SetCursorPosY(before);
  ImGui::Dummy(ImVec2(0, std::max(page.banner_height - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
}

void processes_page(ProcessesPageState& page, AppState& state, ProcessCpuHistory& cpu_history) {
  // The page keeps its own reference: a menu action may not replace what the rows point into.
  const SnapshotPtr snapshot = state.snapshot;
  const ProcessInfo* selected = page.selected ? find_process(*snapshot, *page.selected) : nullptr;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool inspector = selected && avail.x > kInspectorMinPageWidth;
  const float table_width = inspector ? avail.x - kInspectorWidth - ImGui::GetStyle().ItemSpacing.x : avail.x;
  const float status_height = status_room(table_width);

  // The toolbar and tiles: their height as last drawn is kept in the page window's storage.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID top_key = ImGui::GetID("haut-hauteur");
  const float drawn = storage->GetFloat(top_key, 0);
  const float banner_place = page.banner_shown ? page.banner_height : 0.0f;
  const bool banner_apart = banner_stands_apart(avail.y, status_height, banner_place);
  const float top_content = (drawn > 0 ? drawn : first_top_height(avail.x)) + (banner_apart ? 0.0f : banner_place);
  const PageSplit split = page_split(avail.y, status_height, top_content, banner_apart ? banner_place : 0.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool pointer_on_table = ImGui::IsMouseHoveringRect(
      ImVec2(at.x, at.y + split.top), ImVec2(at.x + avail.x, at.y + std::max(avail.y, split.top + split.table_least)), false);
  if (ImGui::BeginChild("haut", ImVec2(avail.x, split.top), false)) {
    processes_toolbar(page, state);
    resource_tiles(state);
    const ImGuiWindow* top = ImGui::GetCurrentWindow();
    storage->SetFloat(top_key, top->DC.CursorMaxPos.y - top->DC.CursorStartPos.y);
    if (!banner_apart) anomaly_banner_place(page, state, pointer_on_table);
  }
  ImGui::EndChild();
  if (banner_apart) anomaly_banner_place(page, state, pointer_on_table);

  if (selected && delete_asks_to_end(state))
    state.pending = end_request(ConfirmKind::EndTask, *snapshot, *selected);

  // The table sits in the same child window with or without the inspector, so its rows and
  // an open row menu keep their ids when the panel comes and goes. It is given the height its
  // parts take, so it never scrolls itself: the wheel over it goes to its rows.
  const float height = ui::rest_height(split.table_least);
  if (ImGui::BeginChild("tableau", ImVec2(table_width, height), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
    process_table(page, state, cpu_history, status_height, split.rows_least);
  ImGui::EndChild();
  if (inspector) {
    ImGui::SameLine();
    inspector_side_panel(*selected, page, state, height);
  }
}

void inspector_side_panel(const ProcessInfo& selected, ProcessesPageState& page, AppState& state, float height) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kInspectorFill.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, theme::kSeparator.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
  const bool open = ImGui::BeginChild("inspecteur", ImVec2(kInspectorWidth, height), true);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  if (open) inspector_panel(selected, page, state);
  ImGui::EndChild();
}

}  // namespace mardelion
