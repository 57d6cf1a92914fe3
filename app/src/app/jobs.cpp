/*
 * Runs slow actions on detached threads. spawn_job moves a Job variant, with copies of the result
 * sender and the ui context, into a new thread, where std::visit selects the run_job overload for
 * the held alternative. Each job performs its one operation, posts an ActionResult, and asks for a
 * repaint when a context is set. report_launch decides, from a launch's outcome, whether to report
 * at once or to hand a pending helper to a HelperJob.
 */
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
  const Status verdict = await_helper(job.helper);
  // When the success text stands, post_result_after reports it whatever the verdict, with a
  // failure told after it.
  if (job.success_stands)
    post_result_after(results, std::move(job.success_text), verdict);
  else if (!verdict || !job.success_text.empty())  // an empty success text: only a failure is worth telling
    post_result(results, std::move(job.success_text), verdict);
  if (ctx) ctx->request_repaint();
}

namespace {

void report_launch(const AppState& state, std::string success_text, Result<Launch> launch, bool success_stands) {
  // There are three outcomes: the launch failed, the launch succeeded with nothing left to wait
  // for, or a helper is still pending.
  if (!launch) {
    const Status failed = error(launch.error());
    if (success_stands)
      post_result_after(state.results_tx, std::move(success_text), failed);
    else
      post_result(state.results_tx, std::move(success_text), failed);
  } else if (!*launch) {
    // Nothing is pending, so success is told at once. An empty text means only failures are
    // reported, so nothing is sent.
    if (!success_text.empty()) post_result(state.results_tx, std::move(success_text), ok_status());
  } else {
    // The helper is awaited on its own thread so the ui thread never blocks on it.
    spawn_job(state, HelperJob{std::move(**launch), std::move(success_text), success_stands});
  }
}

}  // namespace

void report_launch(const AppState& state, std::string success_text, Result<Launch> launch) {
  report_launch(state, std::move(success_text), std::move(launch), false);
}

void show_written_file(const AppState& state, std::string written_text, std::string_view path) {
  report_launch(state, std::move(written_text), open_file_location(path, state.shell_helpers), true);
}

std::string service_action_text(std::string_view name, ServiceAction action) {
  // Any action other than Start or Stop is reported as a restart.
  const char* done = action == ServiceAction::Start ? "démarré" : action == ServiceAction::Stop ? "arrêté" : "redémarré";
  return fmt::format("Service {} {}", name, done);
}

void service_control_job(ServiceControlJob job, ActionSender results, host::UiContextPtr ctx) {
  post_result(results, service_action_text(job.name, job.action), control_service(job.name, job.action));
  if (ctx) ctx->request_repaint();
}

namespace {

void run_job(DumpJob job, ActionSender results, host::UiContextPtr ctx) {
  dump_job(std::move(job), std::move(results), std::move(ctx));
}

void run_job(ServiceControlJob job, ActionSender results, host::UiContextPtr ctx) {
  service_control_job(std::move(job), std::move(results), std::move(ctx));
}

void run_job(HelperJob job, ActionSender results, host::UiContextPtr ctx) {
  helper_job(std::move(job), std::move(results), std::move(ctx));
}

}  // namespace

void spawn_job(const AppState& state, Job job) {
  // The captures move the job in and copy the sender and context, so the thread owns everything it
  // uses. The lambda is mutable because it moves out of its captures.
  spawn_thread([job = std::move(job), results = state.results_tx, ctx = state.ctx]() mutable {
    std::visit([&](auto& body) { run_job(std::move(body), std::move(results), std::move(ctx)); }, job);
  });
}

void spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // Treated as impossible: without threads the program cannot go on safely.
    std::fputs("failed to spawn thread\n", stderr);
    // std::_Exit ends the process without running destructors or atexit handlers.
    std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace mardelion
