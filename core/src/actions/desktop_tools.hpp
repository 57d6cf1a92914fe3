#pragma once
// The desktop's own tools that pages open: the user accounts settings and a service manager.
// Each is looked up once among the programs the desktops install; none when none is.

#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace mardelion {

const std::optional<std::vector<std::string>>& account_settings_command();
const std::optional<std::vector<std::string>>& service_manager_command();

// Starts the tool without waiting.
Status open_desktop_tool(const std::vector<std::string>& command);

}  // namespace mardelion
