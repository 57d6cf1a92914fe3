#pragma once
// The loader threads of the Démarrage, Sessions and Services lists and their schedule. A load
// is due when none ran yet or the period has passed since the last start; it starts only when
// no loader of that kind is still running (a slow source cannot pile up threads; a load that
// was due waits for the running one and starts in the frame after it ends), and a result never
// replaces one of a load started later.

#include <chrono>
#include <functional>

#include "app/app_state.hpp"

namespace mardelion {

// Loader bodies: the core's list, stored in the slot under the job's ticket, then a repaint.
void load_services_job(ResultSlotPtr<ServicesOutcome> slot, ResultSlot<ServicesOutcome>::Ticket ticket,
                       host::UiContextPtr ctx);
void load_sessions_job(ResultSlotPtr<std::vector<SessionInfo>> slot, ResultSlot<std::vector<SessionInfo>>::Ticket ticket,
                       host::UiContextPtr ctx);
void load_startup_job(ResultSlotPtr<std::vector<StartupEntry>> slot, ResultSlot<std::vector<StartupEntry>>::Ticket ticket,
                      host::UiContextPtr ctx);

// Starts `job` on a detached thread when a load is due and none runs; returns whether it did.
template <typename T, typename Job>
bool schedule_load(ListLoader<T>& loader, std::chrono::steady_clock::time_point now, int64_t period_secs,
                   const host::UiContextPtr& ctx, Job job);

bool loader_period_passed(std::optional<std::chrono::steady_clock::time_point> last_load,
                          std::chrono::steady_clock::time_point now, int64_t period_secs);

void start_loader_thread(std::function<void()> body);

template <typename T, typename Job>
bool schedule_load(ListLoader<T>& loader, std::chrono::steady_clock::time_point now, int64_t period_secs,
                   const host::UiContextPtr& ctx, Job job) {
  if (!loader_period_passed(loader.last_load, now, period_secs) || loader.slot->busy()) return false;
  loader.last_load = now;
  const auto ticket = loader.slot->begin();
  start_loader_thread([slot = loader.slot, ticket, ctx, job]() mutable { job(std::move(slot), ticket, std::move(ctx)); });
  return true;
}

}  // namespace mardelion
