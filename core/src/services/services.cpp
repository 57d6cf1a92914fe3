/*
 * Reads systemd's service units and unit files over the system bus into ServiceInfo rows, and
 * starts, stops or restarts one service by name. list_services merges the loaded service units
 * with installed, non-template unit files that are not loaded, then sorts them by lower-cased
 * name. control_service loads the unit, refuses a name with no unit file, and checks the running
 * state for Stop and Restart. It then makes each bus call and polls ActiveState through
 * wait_service_state until the expected state is reached or 30 seconds pass. Failures come back as
 * Result values carrying the bus's text or a French message.
 */
#include "services/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "text/unicode_lower.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

// 120 looks 250 ms apart make up the 30 seconds of kServiceTimeoutText.
constexpr int kWaitRounds = 120;
constexpr std::chrono::milliseconds kWaitStep{250};
constexpr std::string_view kServiceSuffix = ".service";

bool is_service(std::string_view name) { return name.ends_with(kServiceSuffix); }

// A template ("getty@.service") is no service of its own until it has an instance.
bool is_template(std::string_view name) { return name.find("@.") != std::string_view::npos; }

// Unit files come as paths; only the base name, such as "cron.service", matches a unit's name.
std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A bus error passes through. An unknown ActiveState yields 0, which no wait target equals.
Result<uint32_t> current_state(platform::Bus& bus, const std::string& path) {
  auto active = bus.string_property(platform::kSystemdService, path, platform::kUnitInterface, "ActiveState");
  if (!active) return error(active.error());
  return service_state(*active);
}

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

uint32_t service_state(std::string_view active) {
  // reloading and refreshing still count as running; failed and maintenance count as stopped.
  if (active == "active" || active == "reloading" || active == "refreshing") return kServiceRunning;
  if (active == "inactive" || active == "failed" || active == "maintenance") return kServiceStopped;
  if (active == "activating") return kServiceStartPending;
  if (active == "deactivating") return kServiceStopPending;
  return 0;
}

std::string start_type_label(std::string_view s) {
  if (s == "enabled" || s == "enabled-runtime" || s == "generated" || s == "alias") return "Automatique";
  if (s == "disabled" || s == "static" || s == "indirect" || s == "linked" || s == "linked-runtime" || s == "transient")
    return "Manuel";
  if (s == "masked" || s == "masked-runtime") return "Désactivé";
  // Unknown unit-file states give an empty label, shown as no start type.
  return {};
}

std::string unit_file_description(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  bool in_unit = false;
  while (std::getline(in, line)) {
    // A trailing CR from CRLF line endings would otherwise end up in the description.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Any other section header turns collection off, so a Description= outside [Unit] is
      // ignored; the first one inside it wins.
      in_unit = line == "[Unit]";
      continue;
    }
    // 12 is the length of "Description=".
    if (in_unit && line.starts_with("Description=")) return make_valid_utf8(std::string_view(line).substr(12));
  }
  return {};
}

Result<std::vector<ServiceInfo>> list_services() {
  auto bus = platform::Bus::system();
  if (!bus) return error(bus.error());
  auto units = bus->list_units();
  if (!units) return error(units.error());
  // The unit files give the start types, and the services that are installed but not loaded.
  std::unordered_map<std::string, platform::UnitFileRow> files;
  // A failed unit-file listing is not an error: the loaded units are still listed, only without
  // start types other than masked.
  if (auto rows = bus->list_unit_files())
    for (auto& row : *rows) {
      std::string name = file_name(row.path);
      // emplace keeps the first row when the same file name comes under several paths.
      if (is_service(name) && !is_template(name)) files.emplace(std::move(name), std::move(row));
    }

  std::vector<ServiceInfo> list;
  std::unordered_set<std::string> seen;
  for (const auto& u : *units) {
    // not-found units are referenced but have no file, and they are not listed.
    if (!is_service(u.name) || u.load_state == "not-found") continue;
    ServiceInfo s;
    s.name = make_valid_utf8(u.name);
    s.display_name = make_valid_utf8(u.description);
    s.state = service_state(u.active_state);
    if (auto f = files.find(u.name); f != files.end()) s.start_type = start_type_label(f->second.state);
    else if (u.load_state == "masked") s.start_type = start_type_label("masked");
    // MainPID is asked only for services that are not stopped; a failed call leaves pid at 0.
    if (s.state != kServiceStopped) {
      if (auto pid = bus->u32_property(platform::kSystemdService, u.path, platform::kServiceInterface, "MainPID"))
        s.pid = *pid;
    }
    if (auto slice = bus->string_property(platform::kSystemdService, u.path, platform::kServiceInterface, "Slice"))
      s.group = make_valid_utf8(*slice);
    // seen keeps these names from being added a second time from the unit files below.
    seen.insert(u.name);
    list.push_back(std::move(s));
  }
  for (const auto& [name, row] : files) {
    if (seen.contains(name)) continue;
    ServiceInfo s;
    s.name = make_valid_utf8(name);
    // A unit that is not loaded has no description on the bus, so it is read from its file.
    s.display_name = unit_file_description(row.path);
    s.start_type = start_type_label(row.state);
    s.state = kServiceStopped;
    list.push_back(std::move(s));
  }

  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(list.size());
  // Each name is lower-cased once here, not in every comparison; the index carries it back to its
  // entry.
  for (size_t i = 0; i < list.size(); ++i) keys.emplace_back(unicode_lower(list[i].name), i);
  // stable_sort keeps equal keys in list order, so loaded units stay ahead of installed-only ones.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ServiceInfo> sorted;
  sorted.reserve(list.size());
  for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
  return sorted;
}

Status wait_service_state(platform::Bus& bus, const std::string& unit_path, uint32_t target, const ServiceSleep& sleep) {
  // The first look happens at once. A sleep follows each miss, the last one included, so a timeout
  // takes the full 30 s.
  for (int round = 0; round < kWaitRounds; ++round) {
    auto state = current_state(bus, unit_path);
    // A bus error ends the wait at once instead of counting as a miss.
    if (!state) return error(state.error());
    if (*state == target) return ok_status();
    if (sleep)
      sleep(kWaitStep);
    else
      real_sleep(kWaitStep);
  }
  return error(kServiceTimeoutText);
}

Status control_service(std::string_view name, ServiceAction action, const ServiceSleep& sleep) {
  auto bus = platform::Bus::system();
  if (!bus) return error(bus.error());
  auto path = bus->load_unit(name);
  if (!path) return error(path.error());
  // A name that names no unit file loads as "not-found": what starting it would answer.
  auto load = bus->string_property(platform::kSystemdService, *path, platform::kUnitInterface, "LoadState");
  if (!load) return error(load.error());
  if (*load == "not-found")
    return error(platform::bus_error_text(platform::kNoSuchUnitError, ENOENT, platform::unit_subject(name)));

  if (action != ServiceAction::Start) {
    // Only a running service can be stopped; systemd would also start a stopped one on a
    // restart, which a restart must not do.
    auto state = current_state(*bus, *path);
    if (!state) return error(state.error());
    if (*state != kServiceRunning) return error("le service n'est pas démarré");
  }
  if (action == ServiceAction::Stop || action == ServiceAction::Restart) {
    // Restart goes on past the stop and its wait to the start below.
    if (auto stopped = bus->stop_unit(name); !stopped) return stopped;
    if (auto waited = wait_service_state(*bus, *path, kServiceStopped, sleep); !waited) return waited;
    if (action == ServiceAction::Stop) return ok_status();
  }
  // For Start no state is checked first; the wait ends on the first look that reads running.
  if (auto started = bus->start_unit(name); !started) return started;
  return wait_service_state(*bus, *path, kServiceRunning, sleep);
}

}  // namespace mardelion
