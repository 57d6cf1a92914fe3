/*
 * Holds the settings page's rules apart from drawing: the column count, the LAN texts, the port
 * range, removal from the never-flagged list, and the row descriptions that depend on the
 * integration cache or on a notification area.
 */
#include "pages/preferences/settings_logic.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace mardelion {

std::size_t settings_column_count(float available_width) { return available_width > 880.0f ? 2 : 1; }

std::string lan_url_text(const std::optional<std::string>& address, uint16_t port) {
  if (address) return fmt::format("http://{}:{}", *address, port);
  return fmt::format("Port {} (aucune adresse réseau trouvée)", port);
}

std::string lan_code_text(std::string_view code) {
  // Example: "123456" gives "123 456". "12345" or "12a456" is returned as it stands.
  const bool digits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::string(code);
  return fmt::format("{} {}", code.substr(0, 3), code.substr(3));
}

void remove_ignored_name(std::vector<std::string>& ignored, const std::string& name) {
  std::erase(ignored, name);
}

std::string taskmgr_description(const IntegrationState& cache) {
  // Another holder is named only when this copy does not hold the override itself.
  if (cache.other_monitor && !cache.replaced_by_us) return fmt::format("Actuellement remplacé par : {}", *cache.other_monitor);
  return "Le lanceur du moniteur système (menu des applications, dock) ouvre Mardelion à sa place, pour tous les "
         "utilisateurs. Demande les droits administrateur. Désactivez-le avant de déplacer ou désinstaller Mardelion.";
}

const char* close_to_tray_description(bool tray_available) {
  if (!tray_available) return "Zone de notification indisponible sur ce bureau : la fermeture quitte Mardelion.";
  return "La fermeture masque la fenêtre : la réouverture est immédiate.";
}

const char* start_with_session_description(bool tray_available) {
  if (!tray_available)
    return "Ouvre la fenêtre à l'ouverture de la session (pas de zone de notification sur ce bureau).";
  return "Démarre dans la zone de notification.";
}

uint16_t clamp_lan_port(double value) {
  // The test is negated so NaN also fails it. Examples: 70000 gives 65535, and 8080.7 is truncated
  // to 8080.
  if (!(value >= 1024)) return 1024;  // NaN too
  if (value >= 65535) return 65535;
  return static_cast<uint16_t>(value);
}

}  // namespace mardelion
