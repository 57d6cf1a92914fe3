#pragma once
// The file-lock lookup of "Qui bloque ce fichier ?", run on a detached thread: the lookup can
// read every process's files, which takes too long for a frame.

#include <string>

#include "app/app_state.hpp"
#include "host/host.hpp"

namespace mardelion {

// Looks the path up, stores the outcome under its ticket (an older lookup never replaces the
// outcome of a newer one) and asks for a repaint.
void file_lock_job(std::string path, ResultSlotPtr<FileLockOutcome> slot, ResultSlot<FileLockOutcome>::Ticket ticket,
                   host::UiContextPtr ctx);

// Starts the lookup of `path` on its own detached thread, unless the last lookup started was
// for this same path and has not finished. Returns whether one was started.
bool start_file_lock_lookup(DiagnosticPageState& page, const AppState& state, const std::string& path);

}  // namespace mardelion
