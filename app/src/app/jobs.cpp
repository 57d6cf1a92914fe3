#include "app/jobs.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "actions/memory_dump.hpp"

namespace mardelion {

void dump_job(DumpJob job, ActionSender results, host::UiContextPtr ctx) {
  auto written = write_memory_dump(job.target, job.name);
  if (written)
    results.send(ActionResult{true, fmt::format("Vidage écrit : {}", *written)});
  else
    results.send(ActionResult{false, written.error()});
  if (ctx) ctx->request_repaint();
}

void spawn_job(const AppState& state, Job job) {
  ActionSender results = state.results_tx;
  host::UiContextPtr ctx = state.ctx;
  try {
    std::thread([job = std::move(job), results = std::move(results), ctx = std::move(ctx)]() mutable {
      std::visit([&](auto& body) { dump_job(std::move(body), std::move(results), std::move(ctx)); }, job);
    }).detach();
  } catch (const std::system_error&) {
    // Treated as impossible: without threads the program cannot go on safely.
    std::fputs("failed to spawn thread\n", stderr);
    std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace mardelion
