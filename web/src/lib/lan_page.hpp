#pragma once
// The dashboard page: web/page/dashboard.html, embedded into the binary at build time.

#include <string_view>

namespace mardelion {

std::string_view dashboard_page();

}  // namespace mardelion
