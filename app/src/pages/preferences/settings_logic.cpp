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
  const bool digits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::string(code);
  return fmt::format("{} {}", code.substr(0, 3), code.substr(3));
}

void remove_ignored_name(std::vector<std::string>& ignored, const std::string& name) {
  std::erase(ignored, name);
}

uint16_t clamp_lan_port(double value) {
  if (!(value >= 1024)) return 1024;  // NaN too
  if (value >= 65535) return 65535;
  return static_cast<uint16_t>(value);
}

}  // namespace mardelion
