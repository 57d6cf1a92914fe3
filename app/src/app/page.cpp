/*
 * Maps each Page to an internal name and a French tab title, both as string views of literals.
 */
#include "app/page.hpp"

namespace mardelion {

std::string_view page_name(Page page) {
  switch (page) {
    case Page::Processes: return "Processes";
    case Page::Performance: return "Performance";
    case Page::Diagnostic: return "Diagnostic";
    case Page::History: return "History";
    case Page::Startup: return "Startup";
    case Page::Users: return "Users";
    case Page::Details: return "Details";
    case Page::Services: return "Services";
    case Page::Settings: return "Settings";
  }
  // A value matching no enumerator, such as one made by a cast, falls back to the Processes page's
  // name.
  return "Processes";
}

std::string_view page_title(Page page) {
  switch (page) {
    case Page::Processes: return "Processus";
    case Page::Performance: return "Perf.";
    case Page::Diagnostic: return "Diagnostic";
    case Page::History: return "Historique";
    case Page::Startup: return "Démarrage";
    case Page::Users: return "Sessions";
    case Page::Details: return "Détails";
    case Page::Services: return "Services";
    case Page::Settings: return "Réglages";
  }
  // The same fallback for titles: an unknown value is shown as the Processes tab.
  return "Processus";
}

}  // namespace mardelion
