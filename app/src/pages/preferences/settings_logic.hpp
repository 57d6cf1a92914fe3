#pragma once
// The Réglages page's rules, apart from drawing: its column count, the texts of the LAN card,
// the refresh chips and the removal of a never-flagged program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.hpp"

namespace mardelion {

// Two columns only when strictly wider than 880 points.
std::size_t settings_column_count(float available_width);

// "http://{address}:{port}", or "Port {port} (aucune adresse réseau trouvée)".
std::string lan_url_text(const std::optional<std::string>& address, uint16_t port);

// The code as two groups of three ("123 456"). A code that cannot be split there (from a
// hand-edited file: not six ASCII digits) is shown as it stands.
std::string lan_code_text(std::string_view code);

// The refresh chips, in order: label and period.
inline constexpr std::array<std::pair<std::string_view, uint64_t>, 4> kRefreshChips{{
    {"rapide", 500}, {"1 s", 1000}, {"2 s", 2000}, {"4 s", 4000}}};

// Every entry equal to name leaves the list; the others keep their order.
void remove_ignored_name(std::vector<std::string>& ignored, const std::string& name);

// The port field: 1024..=65535 whatever was typed or dragged (NaN or below gives 1024).
uint16_t clamp_lan_port(double value);

// The replacement row's description: who holds the system monitor's override when it is not
// this copy (another program or another copy of Mardelion), else what the setting does here.
std::string taskmgr_description(const IntegrationState& cache);

// "Rester en zone de notification": what closing does, which depends on an icon being there.
const char* close_to_tray_description(bool tray_available);

// "Lancer avec la session": where the program starts, which depends on an icon being there.
const char* start_with_session_description(bool tray_available);

}  // namespace mardelion
