#pragma once
// One finding of the anomaly analyser, published beside the snapshot it was made from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mardelion {

// Fixed order: it is also the sort order of the alert list.
enum class AlertKind : uint8_t {
  NotResponding = 0,
  StuckThread = 1,
  MemoryLeak = 2,
  HandleLeak = 3,
  UnusualProgram = 4,
  CpuHog = 5,
};

inline constexpr AlertKind kAllAlertKinds[] = {
    AlertKind::NotResponding, AlertKind::StuckThread,    AlertKind::MemoryLeak,
    AlertKind::HandleLeak,    AlertKind::UnusualProgram, AlertKind::CpuHog,
};

// The label the pages and the LAN document show for a kind.
constexpr std::string_view label(AlertKind kind) {
  switch (kind) {
    case AlertKind::NotResponding: return "Ne répond plus";
    case AlertKind::StuckThread: return "Thread coincé ?";
    case AlertKind::MemoryLeak: return "Fuite mémoire probable";
    case AlertKind::HandleLeak: return "Fuite de handles probable";
    case AlertKind::UnusualProgram: return "Programme inhabituel";
    case AlertKind::CpuHog: return "Processeur monopolisé";
  }
  return "";
}

struct Alert {
  std::string name;             // the process's name
  std::string headline;         // one-line summary
  std::string detail;           // explanation
  std::vector<float> series;    // graph values, oldest first (CPU %, MiB or handle counts)
  std::optional<uint32_t> thread_id;  // only for StuckThread
  uint64_t duration_secs = 0;   // how long the condition has lasted
  uint32_t pid = 0;
  AlertKind kind = AlertKind::NotResponding;
  // When the process started (whole seconds after boot, as its snapshot told it), so that an
  // action on the finding cannot reach a later process on the same PID; nothing when unknown.
  std::optional<uint64_t> started_secs;
};

}  // namespace mardelion
