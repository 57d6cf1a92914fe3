#include "pages/diagnostic/file_lock_job.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace mardelion {

void file_lock_job(std::string path, ResultSlotPtr<FileLockOutcome> slot, ResultSlot<FileLockOutcome>::Ticket ticket,
                   host::UiContextPtr ctx) {
  FileLockOutcome outcome = who_locks_file(path);
  slot->fill(ticket, std::move(outcome));
  if (ctx) ctx->request_repaint();
}

bool start_file_lock_lookup(DiagnosticPageState& page, const AppState& state, const std::string& path) {
  ResultSlotPtr<FileLockOutcome> slot = page.file_lockers;
  // The newest lookup has stored its outcome once the slot shows its ticket (or a later one).
  const bool running = page.lookup_ticket != 0 && slot->stored_ticket() < page.lookup_ticket;
  if (running && path == page.lookup_path) return false;
  const auto ticket = slot->begin();
  page.lookup_path = path;
  page.lookup_ticket = ticket;
  try {
    std::thread(file_lock_job, path, std::move(slot), ticket, state.ctx).detach();
  } catch (const std::system_error&) {
    // Treated as impossible, as for every job thread.
    std::fputs("failed to spawn thread\n", stderr);
    std::_Exit(EXIT_FAILURE);
  }
  return true;
}

}  // namespace mardelion
