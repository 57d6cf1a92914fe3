#pragma once
// The system's services (systemd's service units): the list with states and start types, and
// starting, stopping and restarting one, waiting until it has reached the state the action
// leads to. Both block for long (many bus calls; up to 30 s per state change): they run on
// loader and job threads, never on the ui thread. Nothing is cached.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_bus.hpp"
#include "result.hpp"

namespace mardelion {

// The states a service is shown in, numbered as the callers expect.
enum ServiceState : uint32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
  kServiceContinuePending = 5,
  kServicePausePending = 6,
  kServicePaused = 7,
};

struct ServiceInfo {
  std::string name;          // the unit's name, "cron.service"
  std::string display_name;  // its description
  std::string group;         // the slice it runs in ("system.slice"), or empty
  std::string start_type;    // "Automatique", "Manuel", "Désactivé", or empty
  uint32_t pid = 0;          // main process, 0 when not running
  uint32_t state = 0;        // a ServiceState, 0 when unknown
  bool operator==(const ServiceInfo&) const = default;
};

enum class ServiceAction : uint8_t { Start = 0, Stop = 1, Restart = 2 };

inline constexpr const char* kServiceTimeoutText = "le service n'a pas changé d'état en 30 secondes";

// systemd's active state as a ServiceState (0 when unknown).
uint32_t service_state(std::string_view active_state);

// The start-type label of a unit-file state: enabled ones start with the system, disabled and
// static ones when asked, masked ones never.
std::string start_type_label(std::string_view unit_file_state);

// The loaded service units and the installed ones not loaded, sorted by the lower-cased name;
// or the bus's error text.
Result<std::vector<ServiceInfo>> list_services();

// The Description= of a unit file's [Unit] section; empty when none can be read.
std::string unit_file_description(const std::string& path);

// How the wait sleeps between two looks; tests pass a made-up clock.
using ServiceSleep = std::function<void(std::chrono::milliseconds)>;

// Up to 120 looks at the unit's state, 250 ms apart, until it equals `target`.
Status wait_service_state(platform::Bus& bus, const std::string& unit_path, uint32_t target, const ServiceSleep& sleep);

// Start (then wait for running), Stop (wait for stopped), Restart (stop, wait, start, wait).
// Stop and Restart are refused for a service that is not running.
Status control_service(std::string_view name, ServiceAction action, const ServiceSleep& sleep = {});

}  // namespace mardelion
