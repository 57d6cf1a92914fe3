#pragma once
// The nine pages, in tab order.

#include <array>
#include <cstdint>
#include <string_view>

namespace mardelion {

enum class Page : uint8_t {
  Processes,
  Performance,
  Diagnostic,
  History,
  Startup,
  Users,
  Details,
  Services,
  Settings,
};

inline constexpr std::array<Page, 9> kAllPages = {
    Page::Processes, Page::Performance, Page::Diagnostic, Page::History, Page::Startup,
    Page::Users,     Page::Details,     Page::Services,   Page::Settings,
};

// The variant's name, as written into file names ("Processes").
std::string_view page_name(Page page);

// The page's tab text ("Processus", "Perf.").
std::string_view page_title(Page page);

}  // namespace mardelion
