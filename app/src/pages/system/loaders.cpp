/*
 * Holds the non-template helpers behind schedule_load and the three loader bodies. Each body
 * fetches one list on its own thread, fills the result slot under the ticket it was given, then
 * asks the window for a repaint so the page picks the result up.
 */
#include "pages/system/loaders.hpp"

#include "app/jobs.hpp"
#include "pages/dispatch.hpp"

namespace mardelion {

// Forwards to loader_due, so the header's template needs only this declaration.
bool loader_period_passed(std::optional<std::chrono::steady_clock::time_point> last_load,
                          std::chrono::steady_clock::time_point now, int64_t period_secs) {
  return loader_due(last_load, now, period_secs);
}

void start_loader_thread(std::function<void()> body) { spawn_thread(std::move(body)); }

void load_services_job(ResultSlotPtr<ServicesOutcome> slot, ResultSlot<ServicesOutcome>::Ticket ticket,
                       host::UiContextPtr ctx) {
  // The ticket ties the result to this load, which lets the slot refuse it once a later load has
  // begun.
  slot->fill(ticket, list_services());
  if (ctx) ctx->request_repaint();
}

void load_sessions_job(ResultSlotPtr<std::vector<SessionInfo>> slot, ResultSlot<std::vector<SessionInfo>>::Ticket ticket,
                       host::UiContextPtr ctx) {
  slot->fill(ticket, list_sessions());
  if (ctx) ctx->request_repaint();
}

void load_startup_job(ResultSlotPtr<std::vector<StartupEntry>> slot, ResultSlot<std::vector<StartupEntry>>::Ticket ticket,
                      host::UiContextPtr ctx) {
  slot->fill(ticket, list_startup_entries());
  if (ctx) ctx->request_repaint();
}

}  // namespace mardelion
