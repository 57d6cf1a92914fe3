#pragma once
// The search language of the process filter field, shared by the Processus and Détails pages.
// White-space-separated words, all of which must match:
//   port:N   listens on port N          cpu>X / gpu>X   more than X %
//   mem>X    more than X MiB private    N               the exact PID
//   anything else: part of the name, description, company or user, in any letter case.

#include <span>
#include <string_view>
#include <vector>

#include "snapshot.hpp"

namespace mardelion {

bool filter_matches(const ProcessInfo& process, std::string_view query);

// The processes the Processus table may show, in list order: never PID 0, only processes
// with a window when `apps_only`, and only those the query matches.
std::vector<const ProcessInfo*> filter_process_list(std::span<const ProcessInfo> processes, std::string_view query,
                                                    bool apps_only);

// What a port search says when no process it could examine listens on the port, while the
// listening ports of others (other users' processes, for an ordinary user) are closed to it.
inline constexpr const char* kPortUnexaminedText = "Aucun des processus examinés n'écoute sur ce port.";

// Whether the query asks for a port (a "port:N" word that reads) and some process the table
// could show was passed over only because its listening ports are unknown: every other word
// matches it.
bool port_search_skipped(std::span<const ProcessInfo> processes, std::string_view query, bool apps_only);

// The processes the Détails list shows, in list order: all those the query matches, PID 0
// included.
std::vector<const ProcessInfo*> filter_detail_list(std::span<const ProcessInfo> processes, std::string_view query);

}  // namespace mardelion
