#pragma once
// The Détails list as a CSV file for a spreadsheet with French conventions: UTF-8 with its
// byte-order mark, ";" between fields, decimal commas, CRLF line ends. Written whole into the
// per-user temporary folder, whose window then opens in the file manager.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/action_result.hpp"
#include "result.hpp"
#include "snapshot.hpp"

namespace mardelion {

// The byte-order mark and the header line; 103 bytes.
inline constexpr std::string_view kCsvHead =
    "\xEF\xBB\xBFNom;PID;Parent;Statut;Utilisateur;CPU %;Mémoire (octets);Threads;Handles;Chemin;"
    "Ligne de commande\r\n";

// The text between double quotes, its quotes doubled, without direction controls. A text that
// a spreadsheet would take for a formula (first character "=", "-", "+", "@", a tab or a
// carriage return) gets an apostrophe in front, so it stays text.
std::string csv_field(std::string_view text);

// "mardelion-processus-{sequence}.csv".
std::string csv_file_name(uint64_t sequence);

// The whole file: the head, then one line per process in the given order.
std::string processes_csv(std::span<const ProcessInfo* const> processes);

// Opens the folder of `path` and reports `success_text`, or the opener's failure, once known.
using OpenLocation = std::function<void(std::string success_text, std::string_view path)>;

// Writes the file for this snapshot's sequence (replacing an earlier one of that name), opens
// its folder and posts "Export : {path}" or the failure. A failed write posts the error only.
void export_processes_csv(std::span<const ProcessInfo* const> processes, uint64_t sequence, const ActionSender& results,
                          const OpenLocation& open_location);

}  // namespace mardelion
