/*
 * Chooses what fills the page area on each frame and provides the reload timing test that the list
 * pages use. show_current_page draws a placeholder until the first snapshot. After that it opens
 * one scroll child and hands it to the page selected in state.page.
 */
#include "pages/dispatch.hpp"

#include <imgui.h>

#include "pages/details/details_page.hpp"
#include "pages/diagnostic/diagnostic_page.hpp"
#include "pages/history/history_page.hpp"
#include "pages/perf/perf_page.hpp"
#include "pages/placeholder.hpp"
#include "pages/preferences/settings_page.hpp"
#include "pages/processes/processes_page.hpp"
#include "pages/system/services_page.hpp"
#include "pages/system/sessions_page.hpp"
#include "pages/system/startup_page.hpp"

namespace mardelion {

bool loader_due(std::optional<std::chrono::steady_clock::time_point> last_load,
                std::chrono::steady_clock::time_point now, int64_t period_secs) {
  if (!last_load) return true;
  // A clock now earlier than the last load counts as not due, rather than as a negative gap.
  if (now < *last_load) return false;
  // The gap is truncated to whole seconds: with a period of 3, a gap of 2.9 s is not due and a gap
  // of 3.0 s is.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - *last_load).count();
  return whole >= period_secs;
}

void diagnostic_frame(PageStates& pages, AppState& state) { diagnostic_page(pages.diagnostic, state); }

void startup_frame(PageStates& pages, AppState& state) { startup_page(pages, state); }

void sessions_frame(PageStates& pages, AppState& state) { sessions_page(pages, state); }

void services_frame(PageStates& pages, AppState& state) { services_page(pages, state); }

void show_current_page(PageStates& pages, AppState& state, const RunningLanServer* lan) {
  // Sequence 0 means no sample has arrived yet, so no page has data to draw.
  if (state.snapshot->sequence == 0) {
    first_sample_placeholder();
    return;
  }
  // A page taller than the window scrolls as a whole; its lists keep a least height in it.
  if (ImGui::BeginChild("##defilement", ImVec2(0, 0), false)) {
    switch (state.page) {
      case Page::Diagnostic: diagnostic_frame(pages, state); break;
      case Page::Startup: startup_frame(pages, state); break;
      case Page::Users: sessions_frame(pages, state); break;
      case Page::Services: services_frame(pages, state); break;
      case Page::Processes: processes_page(pages.processes, state, pages.cpu_history); break;
      case Page::Details: details_page(pages.details, state); break;
      case Page::Performance: perf_page(pages.perf, state); break;
      case Page::History: history_page(pages.history, state); break;
      case Page::Settings: settings_page(pages.settings, state, lan); break;
    }
  }
  // EndChild runs even when BeginChild returned false, because ImGui pairs every BeginChild with
  // it.
  ImGui::EndChild();
}

}  // namespace mardelion
