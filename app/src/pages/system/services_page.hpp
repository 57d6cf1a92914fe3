#pragma once
// The Services page: the system's services with their state, filtered by state and text,
// sorted by any column; start, stop and restart on a job thread, and a jump from a running
// service to its process on the Détails page.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "widgets/controls.hpp"
#include "theme/palette.hpp"
#include "widgets/table.hpp"

namespace mardelion {

inline constexpr std::array<ui::ColumnSpec, 6> kServiceColumns = {{
    {"NOM", 230, false},
    {"DESCRIPTION", 0, false},
    {"PID", 76, true},
    {"STATUT", 120, false},
    {"GROUPE", 170, false},
    {"DÉMARRAGE", 110, false},
}};

inline constexpr float kServiceRowHeight = 24;

struct StateLabel {
  const char* text;
  theme::Rgb color;
};

// "Arrêté", "Démarrage", …, "En cours" (green), "Inconnu".
StateLabel service_state_label(uint32_t state);

// Whether the service is listed under the state chip and the lower-cased query: its lower-cased
// name or description contains the query, or the decimal PID equals it.
bool service_matches_filter(const ServiceInfo& service, ServiceStateFilter filter, std::string_view lowered_query);

// Ascending order of two services by a column of the table, descending when the state says so.
bool compare_services(const ui::SortState& sort, const ServiceInfo& a, const ServiceInfo& b);

// The kept services, in list order, then sorted stably.
std::vector<const ServiceInfo*> visible_services(std::span<const ServiceInfo> services, ServiceStateFilter filter,
                                                 std::string_view query, const ui::SortState& sort);

// The selected service when one of the listed rows shows it, else none: the filter or the
// search may hide the selection, which is kept for when it shows again.
std::optional<ServiceInfo> listed_service(std::span<const ServiceInfo* const> rows, const std::optional<std::string>& name);

// The whole page, for one frame (the dispatch's Services frame).
void services_page(PageStates& pages, AppState& state);

// The state chips and the search on the header row after the title; the toolbar follows.
void services_header(PageStates& pages, ui::Toolbar& bar);
// Start, stop and restart of the listed selected service, and the system's services tool.
// They keep to the right edge of the header row, or of a line of their own.
void services_toolbar(AppState& state, const std::optional<ServiceInfo>& selected, ListLoader<ServicesOutcome>& loader,
                      ui::Toolbar& bar);
void services_rows(std::size_t first, std::size_t end, std::span<const ServiceInfo* const> rows, PageStates& pages,
                   AppState& state);
void service_context_menu(const ServiceInfo& service, AppState& state, ListLoader<ServicesOutcome>& loader);

}  // namespace mardelion
