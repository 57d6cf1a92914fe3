/*
 * Builds the diagnostic report as one Markdown string from a snapshot and the alerts. report_text
 * writes the machine section, then the anomalies, then two consumer lists through consumers, first
 * by processor and then by memory. create_report writes the string to a private temporary file
 * named after the snapshot's sequence and passes the path to show_written_file. If the write
 * fails, the error is posted on state.results_tx instead.
 */
#include "pages/diagnostic/report_tool.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/jobs.hpp"
#include "cell_order.hpp"
#include "actions/shell_execute.hpp"
#include "platform/temp_folder.hpp"
#include "text/one_line.hpp"
#include "theme/format.hpp"
#include "widgets/controls.hpp"
#include "widgets/cell_text.hpp"

namespace mardelion {
namespace {

// A figure shown without decimals; one the system could not measure (NaN) reads 0.
double whole(float value) { return std::isfinite(value) ? value : 0.0; }

// PID 0 is left out. The list is stably sorted by processor share descending, or by larger_first
// on the private working set, so ties keep snapshot order. At most kReportProcesses lines are
// written.
void consumers(std::string& out, const Snapshot& snapshot, const char* title, bool by_memory) {
  std::vector<const ProcessInfo*> processes;
  for (const auto& p : snapshot.processes)
    if (p.pid != 0) processes.push_back(&p);
  std::stable_sort(processes.begin(), processes.end(), [by_memory](const ProcessInfo* a, const ProcessInfo* b) {
    return by_memory ? larger_first(a->private_working_set, b->private_working_set) : a->cpu > b->cpu;
  });
  out += fmt::format("\n## Principaux consommateurs : {}\n\n", title);
  for (std::size_t i = 0; i < processes.size() && i < kReportProcesses; ++i) {
    const ProcessInfo& p = *processes[i];
    out += fmt::format("- {} (PID {}) : {} · {}\n", printable_line(p.name), p.pid, format_percent(p.cpu),
                       format_known(p.private_working_set, format_bytes));
  }
}

}  // namespace

std::string report_file_name(uint64_t sequence) { return fmt::format("mardelion-rapport-{}.md", sequence); }

std::string report_text(const Snapshot& snapshot, std::span<const Alert> alerts) {
  const MemoryInfo& memory = snapshot.memory;
  std::string out;
  out += fmt::format("# Rapport Mardelion : {}\n\n", printable_line(snapshot.computer));
  out += fmt::format("Allumé depuis {}\n", format_duration(snapshot.uptime));
  out += fmt::format("Processeur : {} ({:.0f} %)\n", printable_line(snapshot.cpu.name), whole(snapshot.cpu.total));
  // When available exceeds total, used reads 0 instead of wrapping around in the unsigned
  // subtraction.
  const uint64_t used = memory.available > memory.total ? 0 : memory.total - memory.available;
  out += fmt::format("Mémoire : {} / {} (validée {} / {})\n", format_bytes(used), format_bytes(memory.total),
                     format_bytes(memory.commit), format_bytes(memory.commit_limit));
  for (const auto& gpu : snapshot.gpus)
    out += fmt::format("Graphique : {} ({:.0f} %)\n", printable_line(gpu.name), whole(gpu.usage));
  for (const auto& disk : snapshot.disks)
    out += fmt::format("{} : {:.0f} % actif, {} libres\n", printable_line(disk.name), whole(disk.active), format_bytes(disk.free));
  out += "\n## Anomalies\n\n";
  // With no alerts, "Aucune." is written and the loop below adds nothing.
  if (alerts.empty()) out += "Aucune.\n";
  for (const auto& alert : alerts)
    out += fmt::format("- {} : {} (PID {}) : {}\n", label(alert.kind), printable_line(alert.name), alert.pid,
                       printable_line(alert.headline));
  consumers(out, snapshot, "Processeur", false);
  consumers(out, snapshot, "Mémoire", true);
  return out;
}

void create_report(const Snapshot& snapshot, AppState& state) {
  // The name comes from snapshot.sequence, so reports made from different snapshots get different
  // file names.
  auto written = platform::write_private_temp_file(report_file_name(snapshot.sequence), report_text(snapshot, state.alerts));
  if (!written) {
    state.results_tx.send(ActionResult{false, written.error()});
    return;
  }
  const std::string path = written->string();
  show_written_file(state, fmt::format("Rapport écrit : {}", path), path);
}

void report_tool(const SnapshotPtr& snapshot, AppState& state) {
  ui::wrapped_text("Fichier texte avec l'état du PC, les anomalies et les plus gros processus.");
  // A click while no snapshot exists does nothing.
  if (ui::button("Créer le rapport").clicked && snapshot) create_report(*snapshot, state);
}

}  // namespace mardelion
