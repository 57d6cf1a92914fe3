/*
 * Runs update checks and installs on background threads and shares their outcome with the ui
 * through one mutex-guarded status cell. The ui thread calls start_update_check or
 * start_update_install. Each one moves the cell to Checking or Installing and spawns a job, and
 * the job writes its final status and asks for a repaint. An install resolves the running
 * executable, confirms it is an installed copy, downloads the release, then runs the first stage
 * through pkexec with this process's PID, turning each failure into a Failed message.
 * system_update_service builds the real UpdateService once per process.
 */
#include "app/update_status.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "app/app_state.hpp"
#include "app/jobs.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "update/stages.hpp"

namespace mardelion {
namespace {

constexpr const char* kElevationHelper = "/usr/bin/pkexec";

// pkexec's own exit codes: the user dismissed the prompt, or was not authorised.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// The last non-empty line a failed stage wrote: its error text.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Trailing newlines, carriage returns and spaces are trimmed first. For example, "ok\nerreur:
  // x\n\n" becomes "ok\nerreur: x", rfind finds the newline at index 2, and the result is "erreur:
  // x"; text with no newline comes back whole, and empty text gives "".
  const std::size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

// Every early return leaves the status as Failed with a readable text; only an exit code of 0 from
// the elevated stage yields Installing.
UpdateStatus install(const Release& release, const std::string& manifest, const host::UiContextPtr& ctx,
                     const UpdateService& service) {
  auto exe = service.executable();
  if (!exe) return update_state::Failed{exe.error()};
  // A copy not recognised as installed is refused before anything is downloaded.
  if (!service.is_installed(*exe))
    return update_state::Failed{"version non installée : téléchargez le paquet sur " + update_download_page()};
  auto saved = service.download_update(release, manifest);
  if (!saved) return update_state::Failed{saved.error()};
  // The first stage runs elevated; it hands over to the second, which waits for us to end.
  auto ran = service.run_elevated({kElevationHelper, exe->string(), "--apply-update", saved->manifest.string(),
                                   saved->package.string(), std::to_string(service.own_pid())});
  // This branch means the elevated run could not be carried out at all, as opposed to the stage
  // exiting with an error code.
  if (!ran) return update_state::Failed{fmt::format("élévation refusée : pkexec : {}", ran.error())};
  const auto& [code, output] = *ran;
  // Checked before the generic non-zero case, so these two codes get their own text instead of the
  // stage's error output.
  if (code == kPkexecDismissed) return update_state::Failed{"élévation refusée : authentification annulée"};
  if (code == kPkexecNotAuthorised) return update_state::Failed{"élévation refusée : autorisation refusée"};
  if (code != 0) {
    const std::string said = last_line(output);
    // With an empty error output the code is shown instead, e.g. code 3 gives "l'installation a
    // échoué (3)".
    return update_state::Failed{said.empty() ? fmt::format("l'installation a échoué ({})", code) : said};
  }
  // Set only after the elevated stage exited with 0.
  if (ctx) ctx->set_temp("quitter", true);
  return update_state::Installing{};
}

}  // namespace

UpdateStatus current_update_status(const UpdateCellPtr& cell) {
  // A null cell reads as Idle rather than being dereferenced.
  if (!cell) return update_state::Idle{};
  std::lock_guard lock(cell->mutex);
  return cell->status;
}

// The cell must exist; callers dereference their shared pointer to reach it.
void set_update_status(UpdateCell& cell, UpdateStatus status) {
  std::lock_guard lock(cell.mutex);
  cell.status = std::move(status);
}

std::optional<std::string> offered_update_version(const UpdateCellPtr& cell) {
  if (!cell) return std::nullopt;
  std::lock_guard lock(cell->mutex);
  // The version is copied while the lock is held, so a job thread cannot replace the status during
  // the read.
  if (const auto* offer = std::get_if<update_state::Available>(&cell->status)) return offer->release.version;
  return std::nullopt;
}

std::shared_ptr<const UpdateService> system_update_service() {
  // A function-local static, initialised once even if several threads call at the same time; every
  // call returns the same shared pointer.
  static const auto service = [] {
    auto s = std::make_shared<UpdateService>();
    // A fresh UpdateClient is built for each call.
    s->check_for_update = [](std::string_view version) { return UpdateClient().check_for_update(version); };
    s->download_update = [](const Release& release, const std::string& manifest) {
      return UpdateClient().download_update(release, manifest);
    };
    s->executable = platform::own_executable;
    s->is_installed = [](const std::filesystem::path& path) { return is_installed(path); };
    s->run_elevated = [](const std::vector<std::string>& argv) -> Result<std::pair<int, std::string>> {
      auto report = platform::run_and_wait(argv);
      if (!report) return error(report.error());
      return std::make_pair(report->exit_code, std::move(report->error_output));
    };
    s->own_pid = [] { return static_cast<uint32_t>(::getpid()); };
    // Handed out as const, so callers cannot swap the functions once built.
    return std::shared_ptr<const UpdateService>(std::move(s));
  }();
  return service;
}

void check_update_job(const UpdateCellPtr& cell, const host::UiContextPtr& ctx, const UpdateService& service) {
  auto outcome = service.check_for_update(kRunningVersion);
  // The outcome's three cases: an error gives Failed, an empty optional keeps UpToDate, and an
  // offer gives Available with its release and signed manifest moved in.
  UpdateStatus status = update_state::UpToDate{};
  if (!outcome) {
    status = update_state::Failed{outcome.error()};
  } else if (*outcome) {
    status = update_state::Available{std::move((*outcome)->release), std::move((*outcome)->manifest)};
  }
  set_update_status(*cell, std::move(status));
  // Without the repaint request, the ui would show the new status only after its next input or
  // deadline.
  if (ctx) ctx->request_repaint();
}

void install_update_job(const Release& release, const std::string& manifest, const UpdateCellPtr& cell,
                        const host::UiContextPtr& ctx, const UpdateService& service) {
  // install runs on this thread; its result replaces the Installing status that
  // start_update_install set.
  set_update_status(*cell, install(release, manifest, ctx, service));
  if (ctx) ctx->request_repaint();
}

void start_update_check(AppState& state) {
  const UpdateStatus now = current_update_status(state.update);
  // A check is ignored while one is running or an install is underway; from Available, a new check
  // discards the offer.
  if (std::holds_alternative<update_state::Checking>(now) || std::holds_alternative<update_state::Installing>(now))
    return;
  // Written before the thread starts, so the ui shows Checking at once and a second call sees it.
  // state.update must be non-null here.
  set_update_status(*state.update, update_state::Checking{});
  // The shared pointers are captured by value, so the cell, context and service outlive the
  // AppState fields they came from.
  spawn_thread([cell = state.update, ctx = state.ctx, service = state.update_service] {
    check_update_job(cell, ctx, *service);
  });
}

void start_update_install(AppState& state) {
  // now is a local copy, so moving the release and manifest out of it leaves the cell untouched.
  UpdateStatus now = current_update_status(state.update);
  auto* offer = std::get_if<update_state::Available>(&now);
  if (!offer) return;
  // Set to Installing first, so a repeated click finds no Available status and returns.
  set_update_status(*state.update, update_state::Installing{});
  spawn_thread([release = std::move(offer->release), manifest = std::move(offer->manifest),
                       cell = state.update, ctx = state.ctx, service = state.update_service] {
    install_update_job(release, manifest, cell, ctx, *service);
  });
}

}  // namespace mardelion
