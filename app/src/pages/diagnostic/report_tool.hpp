#pragma once
// "Rapport de diagnostic": a Markdown file describing the machine at the current snapshot
// (computer, uptime, processor, memory, adapters, disks), the current anomalies and the
// fifteen busiest processes by processor and by memory, written into the user's private
// temporary folder and then shown in the file manager.

#include <span>
#include <string>

#include "app/app_state.hpp"
#include "engine/alert.hpp"
#include "snapshot.hpp"

namespace mardelion {

inline constexpr std::size_t kReportProcesses = 15;

// "mardelion-rapport-{sequence}.md".
std::string report_file_name(uint64_t sequence);

// The whole document; every line ends with a line feed. Names are written as they are, but
// in printable form: on one line, without anything a terminal printing the file would act on.
std::string report_text(const Snapshot& snapshot, std::span<const Alert> alerts);

// Writes the report and shows it; posts "Rapport écrit : {path}" or the failure.
void create_report(const Snapshot& snapshot, AppState& state);

void report_tool(const SnapshotPtr& snapshot, AppState& state);

}  // namespace mardelion
