#include "pages/dispatch.hpp"

#include <imgui.h>

#include <algorithm>

#include "pages/diagnostic/diagnostic_page.hpp"
#include "pages/placeholder.hpp"
#include "pages/processes/processes_page.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace mardelion {

namespace {

void heading(const char* text) {
  ImFont* font = theme::font(theme::FontFamily::Proportional, theme::kHeadingSize);
  if (font) ImGui::PushFont(font);
  ImGui::TextUnformatted(text);
  if (font) ImGui::PopFont();
}

void muted_line(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::kMutedText.vec4());
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// Where a part of a page that is not built yet will go.
void pending_part() { muted_line("Cette partie arrive avec une prochaine version."); }

}  // namespace

bool loader_due(std::optional<std::chrono::steady_clock::time_point> last_load,
                std::chrono::steady_clock::time_point now, int64_t period_secs) {
  if (!last_load) return true;
  if (now < *last_load) return false;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - *last_load).count();
  return whole >= period_secs;
}

void diagnostic_frame(PageStates& pages, AppState& state) { diagnostic_page(pages.diagnostic, state); }

void startup_frame(PageStates&, AppState&) {
  heading("Applications de démarrage");
  muted_line("Clés Run et dossiers Démarrage. Les applications du Store et les tâches planifiées ne sont pas "
             "encore listées.");
  pending_part();
}

void sessions_frame(PageStates&, AppState&) {
  heading("Sessions");
  pending_part();
}

void services_frame(PageStates&, AppState&) {
  heading("Services");
  pending_part();
}

void show_current_page(PageStates& pages, AppState& state, const RunningLanServer*) {
  if (state.snapshot->sequence == 0) {
    first_sample_placeholder();
    return;
  }
  switch (state.page) {
    case Page::Diagnostic: diagnostic_frame(pages, state); return;
    case Page::Startup: startup_frame(pages, state); return;
    case Page::Users: sessions_frame(pages, state); return;
    case Page::Services: services_frame(pages, state); return;
    case Page::Processes: processes_page(pages.processes, state, pages.cpu_history); return;
    case Page::Performance:
    case Page::History:
    case Page::Details:
    case Page::Settings: placeholder_page(state.page); return;
  }
}

}  // namespace mardelion
