/*
 * Draws the Services page every frame. It schedules a background reload of the service list,
 * copies the latest outcome, and filters and sorts it into row pointers that the toolbar, the
 * clipped table and the context menu share. The selection is kept by service name in PageStates,
 * so it survives reloads. Buttons and menu act only on a selected service that is among the
 * visible rows. Start, stop and restart run as ServiceControlJob. While the first load runs a
 * spinner shows, and a failed load shows its error instead of the table.
 */
#include "pages/system/services_page.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <compare>

#include "actions/desktop_tools.hpp"
#include "app/jobs.hpp"
#include "pages/dispatch.hpp"
#include "pages/go_to_pid.hpp"
#include "pages/processes/process_rows.hpp"
#include "pages/system/loaders.hpp"
#include "platform/privileges.hpp"
#include "text/unicode_lower.hpp"
#include "widgets/cell_text.hpp"
#include "widgets/controls.hpp"
#include "widgets/table.hpp"

namespace mardelion {
namespace {

constexpr float kSearchWidth = 240;
constexpr float kLeastRowsHeight = 150;  // below it the page scrolls instead
constexpr const char* kConsoleLabel = "Gestionnaire de services";

// The same id opens the popup in services_rows and begins it in services_page, so both must use
// this function.
const char* menu_id() { return "menu-service"; }

// Clearing last_load makes a load due at once, so the list is fetched again in the next frame
// where no load is running.
void service_action(AppState& state, ListLoader<ServicesOutcome>& loader, const ServiceInfo& service,
                    ServiceAction action) {
  spawn_job(state, ServiceControlJob{service.name, action});
  loader.last_load.reset();
}

bool running(const ServiceInfo& s) { return s.state == kServiceRunning; }

// ImGui greys the button while it is disabled, and the result is also masked by `enabled`.
bool enabled_button(const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ui::button(label).clicked;
  ImGui::EndDisabled();
  return clicked && enabled;
}

}  // namespace

// Only the running state gets the success colour; any code not listed shows as "Inconnu".
StateLabel service_state_label(uint32_t state) {
  switch (state) {
    case kServiceStopped: return {"Arrêté", theme::kMutedText};
    case kServiceStartPending: return {"Démarrage", theme::kMutedText};
    case kServiceStopPending: return {"Arrêt en cours", theme::kMutedText};
    case kServiceRunning: return {"En cours", theme::kSuccess};
    case kServiceContinuePending: return {"Reprise", theme::kMutedText};
    case kServicePausePending: return {"Mise en pause", theme::kMutedText};
    case kServicePaused: return {"En pause", theme::kMutedText};
    default: return {"Inconnu", theme::kMutedText};
  }
}

// The Stopped chip keeps every state except running, so pending and paused services count as
// stopped. `query` must already be lower-cased. The pid test is an exact match on its decimal
// text: "1234" finds pid 1234, but "123" does not.
bool service_matches_filter(const ServiceInfo& s, ServiceStateFilter filter, std::string_view query) {
  if (filter == ServiceStateFilter::Running && s.state != kServiceRunning) return false;
  if (filter == ServiceStateFilter::Stopped && s.state == kServiceRunning) return false;
  if (query.empty()) return true;
  return unicode_lower(s.name).find(query) != std::string::npos ||
         unicode_lower(s.display_name).find(query) != std::string::npos || std::to_string(s.pid) == query;
}

// Unlike visible_services, this lower-cases the text keys on every comparison. An unknown column
// leaves `c` equal, so the stable sort keeps the input order.
bool compare_services(const ui::SortState& sort, const ServiceInfo& a, const ServiceInfo& b) {
  // Texts in byte order, a prefix first.
  std::strong_ordering c = std::strong_ordering::equal;
  switch (sort.column) {
    case 0: c = unicode_lower(a.name) <=> unicode_lower(b.name); break;
    case 1: c = unicode_lower(a.display_name) <=> unicode_lower(b.display_name); break;
    case 2: c = a.pid <=> b.pid; break;
    case 3: c = a.state <=> b.state; break;
    case 4: c = a.group <=> b.group; break;
    case 5: c = a.start_type <=> b.start_type; break;
    default: break;
  }
  // Equal keys give false in both directions, which keeps a strict weak ordering for
  // std::stable_sort.
  return sort.descending ? c > 0 : c < 0;
}

// Returns a copy of the visible row with the selected name, or nothing when no name is selected or
// the service is filtered out or missing from the list.
std::optional<ServiceInfo> listed_service(std::span<const ServiceInfo* const> rows, const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  for (const ServiceInfo* s : rows)
    if (s->name == *name) return *s;
  return std::nullopt;
}

std::vector<const ServiceInfo*> visible_services(std::span<const ServiceInfo> services, ServiceStateFilter filter,
                                                 std::string_view query, const ui::SortState& sort) {
  // Lowered once here because service_matches_filter compares against lower-cased names.
  const std::string lowered = unicode_lower(query);
  std::vector<const ServiceInfo*> kept;
  for (const auto& s : services)
    if (service_matches_filter(s, filter, lowered)) kept.push_back(&s);
  if (kept.size() < 2) return kept;
  // Lower-cased keys once per service, not once per comparison.
  if (sort.column <= 1) {
    std::vector<std::pair<std::string, const ServiceInfo*>> keyed;
    keyed.reserve(kept.size());
    // Column 0 keys on the name, column 1 on the display name; equal keys keep the list order
    // because the sort is stable.
    for (const auto* s : kept) keyed.emplace_back(unicode_lower(sort.column == 0 ? s->name : s->display_name), s);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      const auto c = a.first <=> b.first;
      return sort.descending ? c > 0 : c < 0;
    });
    // keyed holds the same pointers as kept, now in sorted order, and they are copied back.
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = keyed[i].second;
    return kept;
  }
  // Columns 2 to 5 compare fields directly through compare_services.
  std::stable_sort(kept.begin(), kept.end(), [&](const auto* a, const auto* b) { return compare_services(sort, *a, *b); });
  return kept;
}

// The group's full width is measured first so place_end can right-align it. Start is enabled for
// any state other than running, including pending or paused; Stop and Restart only for a running
// service.
void services_toolbar(AppState& state, const std::optional<ServiceInfo>& selected, ListLoader<ServicesOutcome>& loader,
                      ui::Toolbar& bar) {
  // The group keeps to the right edge of the header row, or of a line of its own.
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The console button is measured and drawn only when a service manager command exists.
  const auto& console = service_manager_command();
  float total = ui::button_width("Démarrer") + ui::button_width("Arrêter") + ui::button_width("Redémarrer") + 2 * gap;
  if (console) total += ui::button_width(kConsoleLabel) + gap;
  bar.place_end(total);

  const bool has = selected.has_value();
  bar.place(ui::button_width("Démarrer"));
  if (enabled_button("Démarrer", has && !running(*selected))) service_action(state, loader, *selected, ServiceAction::Start);
  bar.place(ui::button_width("Arrêter"));
  if (enabled_button("Arrêter", has && running(*selected))) service_action(state, loader, *selected, ServiceAction::Stop);
  bar.place(ui::button_width("Redémarrer"));
  if (enabled_button("Redémarrer", has && running(*selected)))
    service_action(state, loader, *selected, ServiceAction::Restart);
  if (console) {
    bar.place(ui::button_width(kConsoleLabel));
    // The opening's outcome is posted to the results channel under the label "Console ouverte".
    if (ui::button(kConsoleLabel).clicked) post_result(state.results_tx, "Console ouverte", open_desktop_tool(*console));
  }
}

// Clicking the chip that is already active leaves the filter unchanged.
void services_header(PageStates& pages, ui::Toolbar& bar) {
  const std::pair<ServiceStateFilter, const char*> chips[] = {
      {ServiceStateFilter::All, "Tous"}, {ServiceStateFilter::Running, "En cours"}, {ServiceStateFilter::Stopped, "Arrêtés"}};
  for (const auto& [filter, label] : chips) {
    bar.place(ui::button_width(label));
    if (ui::chip_button(pages.services_filter == filter, label)) pages.services_filter = filter;
  }
  // The same fitted width is used to place the field and to size it, so the field fills exactly
  // the space reserved.
  bar.place(bar.fit(kSearchWidth));
  ImGui::SetNextItemWidth(bar.fit(kSearchWidth));
  ImGui::InputTextWithHint("##recherche-service", "Rechercher un service", &pages.services_query);
}

// The items follow the toolbar's rules for the service's state.
void service_context_menu(const ServiceInfo& service, AppState& state, ListLoader<ServicesOutcome>& loader) {
  if (ImGui::MenuItem("Démarrer", nullptr, false, !running(service))) service_action(state, loader, service, ServiceAction::Start);
  if (ImGui::MenuItem("Arrêter", nullptr, false, running(service))) service_action(state, loader, service, ServiceAction::Stop);
  if (ImGui::MenuItem("Redémarrer", nullptr, false, running(service)))
    service_action(state, loader, service, ServiceAction::Restart);
  // Disabled for pid 0. If the pid is not in the current snapshot, the click does nothing and the
  // page stays put.
  if (ImGui::MenuItem("Voir le processus", nullptr, false, service.pid != 0)) {
    if (const ProcessInfo* process = find_process(*state.snapshot, service.pid)) {
      // The go-to request is sent before the page switch so the Details page finds it.
      if (state.ctx) request_go_to_pid(*state.ctx, *process);
      state.page = Page::Details;
    }
  }
}

void services_rows(std::size_t first, std::size_t end, std::span<const ServiceInfo* const> rows, PageStates& pages,
                   AppState&) {
  // end is clamped to the row count so the loop never reads past rows.
  end = std::min(end, rows.size());
  for (std::size_t i = first; i < end; ++i) {
    const ServiceInfo& s = *rows[i];
    const bool selected = pages.services_selected == s.name;
    // Odd rows get the alternate stripe. A row with the wrong number of cells is skipped, which
    // also skips its click handling.
    const auto line = ui::table_row(kServiceColumns, s.name, kServiceRowHeight, selected, i % 2 == 1);
    if (line.cells.size() != kServiceColumns.size()) continue;
    const auto& c = line.cells;
    const StateLabel label = service_state_label(s.state);
    ui::cell_text_13(c[0], false, s.name, theme::kText.u32());
    ui::cell_text_13(c[1], false, s.display_name, theme::kMutedText.u32());
    ui::cell_text_13(c[2], true, s.pid == 0 ? std::string("—") : std::to_string(s.pid), theme::kText.u32());
    ui::cell_text_13(c[3], false, label.text, label.color.u32());
    ui::cell_text_13(c[4], false, s.group, theme::kMutedText.u32());
    ui::cell_text_13(c[5], false, s.start_type, theme::kMutedText.u32());
    // A secondary click selects the row before it opens the menu, so the menu acts on the row
    // clicked.
    if (line.response.clicked || line.response.secondary_clicked) pages.services_selected = s.name;
    if (line.response.secondary_clicked) ImGui::OpenPopup(menu_id());
  }
}

void services_page(PageStates& pages, AppState& state) {
  // Called every frame; schedule_load does nothing unless a load is due and none is running.
  schedule_load(pages.services_loader, std::chrono::steady_clock::now(), kServicesReloadSecs, state.ctx, load_services_job);
  // Empty until a load has finished, which drives the spinner below.
  const std::optional<ServicesOutcome> content = pages.services_loader.slot->copy();

  std::vector<const ServiceInfo*> rows;
  {
    ui::Toolbar bar("Services");
    services_header(pages, bar);
    // The rows as this frame's chips and search leave them. The toolbar acts on the selection
    // only while a row shows it: never on a service the user cannot see.
    if (content && content->ok())
      rows = visible_services(content->value(), pages.services_filter, pages.services_query, pages.services_sort);
    services_toolbar(state, listed_service(rows, pages.services_selected), pages.services_loader, bar);
  }
  // The note shows whatever is selected, because controlling a service needs administrator rights.
  if (!platform::is_admin()) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(theme::kMutedText.vec4(), "%s",
                       "Démarrer ou arrêter un service demande les droits administrateur (voir Réglages).");
    ImGui::PopTextWrapPos();
  }
  if (!content) {
    ui::spinner();
    // Repaints every 50 ms while waiting, to animate the spinner and check the slot again.
    if (state.ctx) state.ctx->request_repaint_after(std::chrono::milliseconds(50));
    return;
  }
  if (!content->ok()) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::kError.vec4());
    ui::wrapped_text(content->error());
    ImGui::PopStyleColor();
    return;
  }
  ui::ScrollTable table("services-lignes", kServiceColumns, pages.services_sort, {.min_height = kLeastRowsHeight});
  if (table.open()) {
    ImGuiListClipper clipper;
    // The clipper gives the range of rows in view, so only those rows are drawn.
    clipper.Begin(static_cast<int>(rows.size()), kServiceRowHeight);
    while (clipper.Step())
      services_rows(static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd), rows, pages,
                    state);
    // The menu follows the selected service, which the secondary click that opened it chose.
    if (ImGui::BeginPopup(menu_id())) {
      // If the selected service has left the rows through a reload or a filter change, the menu
      // closes instead of acting on a hidden service.
      if (const auto target = listed_service(rows, pages.services_selected))
        service_context_menu(*target, state, pages.services_loader);
      else
        ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
  }
}

}  // namespace mardelion
