#pragma once
// The JSON document of GET /api/snapshot: the latest snapshot and alerts, cut down to what a
// dashboard on another device needs. Objects keep their members in ascending byte order of
// the keys (nlohmann::json's own order). Paths, command lines and users are never sent.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/alert.hpp"
#include "engine/shared_state.hpp"
#include "snapshot.hpp"

namespace mardelion {

// At most this many processes are listed, the busiest first.
inline constexpr size_t kListedProcessLimit = 60;

nlohmann::json snapshot_document(const Snapshot& snapshot, const std::vector<Alert>& alerts,
                                 bool show_processes);

nlohmann::json processes_json(const ProcessInfo& process);
nlohmann::json alerts_json(const Alert& alert, bool show_processes);
nlohmann::json serialize_disk(const DiskInfo& disk);
nlohmann::json serialize_net(const NetInterface& net);
nlohmann::json serialize_gpu(const GpuInfo& gpu);

// The records whose PID is not 0, in snapshot order.
std::vector<const ProcessInfo*> listed_processes(const Snapshot& snapshot);
// Stable: cpu descending by the IEEE total order, then private_working_set descending (an
// unknown one after every known one).
void sort_by_load(std::vector<const ProcessInfo*>& processes);

// Compact UTF-8 text, non-ASCII written as itself.
std::string json_text(const nlohmann::json& value);

// The document text of the latest publication. A published snapshot and its alerts never
// change, so the text is built by the first request after a publication (for each "show
// processes" setting) and the bytes shared by every later request until the next one: exactly
// the bytes a fresh build would give. Used by the LAN workers at once.
class SnapshotDocumentCache {
 public:
  std::shared_ptr<const std::string> text(const LatestView& latest, bool show_processes);

 private:
  struct Entry {
    SnapshotPtr snapshot;  // held, so its address cannot be taken by a later snapshot
    std::shared_ptr<const std::string> text;
  };
  std::mutex mutex_;
  Entry entries_[2];  // without, with the processes
};

}  // namespace mardelion
