#pragma once
// The user's side of the self-update: one shared status, the two starts (check, install) that
// the ui thread calls, and the job threads that run the core's protocol. Nothing is installed
// without the user's click on "Installer la mise à jour".

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/host.hpp"
#include "result.hpp"
#include "update/manifest.hpp"
#include "update/transport.hpp"

namespace mardelion {

struct AppState;

namespace update_state {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
  Release release;
  std::string manifest;  // the signed bytes the release came from
};
struct Installing {};
struct Failed {
  std::string text;
};
}  // namespace update_state

using UpdateStatus = std::variant<update_state::Idle, update_state::Checking, update_state::UpToDate,
                                  update_state::Available, update_state::Installing, update_state::Failed>;

// The one status, shared by the ui thread and the update threads.
struct UpdateCell {
  mutable std::mutex mutex;
  UpdateStatus status;
};
using UpdateCellPtr = std::shared_ptr<UpdateCell>;

// A copy taken under the lock; Idle without a cell.
UpdateStatus current_update_status(const UpdateCellPtr& cell);
void set_update_status(UpdateCell& cell, UpdateStatus status);

// What the jobs call; the program's own by default, stand-ins in tests.
struct UpdateService {
  std::function<Result<std::optional<OfferedRelease>>(std::string_view)> check_for_update;
  std::function<Result<DownloadedRelease>(const Release&, const std::string&)> download_update;
  std::function<Result<std::filesystem::path>()> executable;
  std::function<bool(const std::filesystem::path&)> is_installed;
  // Runs the program through pkexec and waits: its exit code and the tail of its standard error.
  std::function<Result<std::pair<int, std::string>>(const std::vector<std::string>&)> run_elevated;
  std::function<uint32_t()> own_pid;
};

std::shared_ptr<const UpdateService> system_update_service();

// Thread bodies: each writes the status once, at its end, then asks for a repaint.
void check_update_job(const UpdateCellPtr& cell, const host::UiContextPtr& ctx, const UpdateService& service);
void install_update_job(const Release& release, const std::string& manifest, const UpdateCellPtr& cell,
                        const host::UiContextPtr& ctx, const UpdateService& service);

// Unless a check or an install runs: Checking, and a check thread.
void start_update_check(AppState& state);
// Only while a release is Available: Installing, and an install thread.
void start_update_install(AppState& state);

// The offered version while the status is Available (the tab column's badge).
std::optional<std::string> offered_update_version(const UpdateCellPtr& cell);

}  // namespace mardelion
