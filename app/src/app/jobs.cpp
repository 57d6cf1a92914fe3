#include "app/jobs.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <type_traits>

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

void helper_job(HelperJob job, ActionSender results, host::UiContextPtr ctx) {
  post_result(results, std::move(job.success_text), await_helper(job.helper));
  if (ctx) ctx->request_repaint();
}

void report_launch(const AppState& state, std::string success_text, Result<Launch> launch) {
  if (!launch) {
    post_result(state.results_tx, std::move(success_text), error(launch.error()));
  } else if (!*launch) {
    post_result(state.results_tx, std::move(success_text), ok_status());
  } else {
    spawn_job(state, HelperJob{std::move(**launch), std::move(success_text)});
  }
}

void spawn_job(const AppState& state, Job job) {
  ActionSender results = state.results_tx;
  host::UiContextPtr ctx = state.ctx;
  try {
    std::thread([job = std::move(job), results = std::move(results), ctx = std::move(ctx)]() mutable {
      std::visit(
          [&](auto& body) {
            if constexpr (std::is_same_v<std::decay_t<decltype(body)>, DumpJob>)
              dump_job(std::move(body), std::move(results), std::move(ctx));
            else
              helper_job(std::move(body), std::move(results), std::move(ctx));
          },
          job);
    }).detach();
  } catch (const std::system_error&) {
    // Treated as impossible: without threads the program cannot go on safely.
    std::fputs("failed to spawn thread\n", stderr);
    std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace mardelion
