#include "lan_document.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "cell_order.hpp"
#include "text/one_line.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

using nlohmann::json;

// One writer per field type.
json serialize_field(uint64_t v) { return v; }
json serialize_field(uint32_t v) { return v; }
json serialize_field(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
// A single-precision value is widened to double and written in its shortest double form.
json serialize_field(float v) { return serialize_field(static_cast<double>(v)); }
json serialize_field(const std::optional<float>& v) { return v ? serialize_field(*v) : json(nullptr); }
json serialize_field(const std::optional<uint32_t>& v) { return v ? json(*v) : json(nullptr); }
json serialize_field(const std::optional<uint64_t>& v) { return v ? json(*v) : json(nullptr); }
// Text from processes and devices is bytes: it is made valid UTF-8 before it becomes JSON, and
// loses the direction controls that would turn the rest of a line around on the page.
json serialize_field(const std::string& v) { return without_direction_controls(make_valid_utf8(v)); }
json serialize_field(const std::vector<float>& values) {
  json out = json::array();
  for (float v : values) out.push_back(serialize_field(v));
  return out;
}
json serialize_field(const std::vector<std::pair<std::string, float>>& pairs) {
  json out = json::array();
  for (const auto& [name, value] : pairs) out.push_back(json::array({serialize_field(name), serialize_field(value)}));
  return out;
}

template <class T, class F>
json json_array(const std::vector<T>& items, F&& each) {
  json out = json::array();
  for (const auto& item : items) out.push_back(each(item));
  return out;
}

json cpu_json(const CpuInfo& cpu) {
  return json{{"base_mhz", serialize_field(cpu.base_mhz)}, {"cores", serialize_field(cpu.cores)},
              {"mhz", serialize_field(cpu.mhz)},           {"name", serialize_field(cpu.name)},
              {"physical_cores", serialize_field(cpu.physical_cores)}, {"total", serialize_field(cpu.total)}};
}

json memory_json(const MemoryInfo& m) {
  return json{{"available", m.available},       {"cached", m.cached},
              {"commit", m.commit},             {"commit_limit", m.commit_limit},
              {"compressed", m.compressed},     {"nonpaged_pool", m.nonpaged_pool},
              {"paged_pool", m.paged_pool},     {"total", m.total}};
}

// Maps a float's bits to a signed integer whose order is the IEEE 754 total order
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<int32_t>(v);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

}  // namespace

json processes_json(const ProcessInfo& p) {
  return json{{"cpu", serialize_field(p.cpu)},
              {"gpu", serialize_field(p.gpu)},
              {"memory", serialize_field(p.private_working_set)},
              {"name", serialize_field(p.name)},
              {"pid", serialize_field(p.pid)}};
}

json alerts_json(const Alert& alert, bool show_processes) {
  json out = json{{"kind", std::string(label(alert.kind))}};
  if (show_processes) out["name"] = serialize_field(alert.name);
  return out;
}

json serialize_disk(const DiskInfo& d) {
  return json{{"active", serialize_field(d.active)}, {"free", serialize_field(d.free)},
              {"name", serialize_field(d.name)},     {"read", serialize_field(d.read)},
              {"total", serialize_field(d.total)},   {"write", serialize_field(d.write)}};
}

json serialize_net(const NetInterface& n) {
  return json{{"description", serialize_field(n.description)}, {"link_bps", serialize_field(n.link_bps)},
              {"name", serialize_field(n.name)},               {"receive", serialize_field(n.receive)},
              {"send", serialize_field(n.send)}};
}

json serialize_gpu(const GpuInfo& g) {
  return json{{"dedicated_total", serialize_field(g.dedicated_total)},
              {"dedicated_used", serialize_field(g.dedicated_used)},
              {"engines", serialize_field(g.engines)},
              {"fan_rpm", serialize_field(g.fan_rpm)},
              {"name", serialize_field(g.name)},
              {"shared_used", serialize_field(g.shared_used)},
              {"temperature", serialize_field(g.temperature)},
              {"usage", serialize_field(g.usage)}};
}

std::vector<const ProcessInfo*> listed_processes(const Snapshot& snapshot) {
  std::vector<const ProcessInfo*> out;
  out.reserve(snapshot.processes.size());
  for (const auto& p : snapshot.processes) {
    if (p.pid != 0) out.push_back(&p);
  }
  return out;
}

void sort_by_load(std::vector<const ProcessInfo*>& processes) {
  std::stable_sort(processes.begin(), processes.end(), [](const ProcessInfo* a, const ProcessInfo* b) {
    const int32_t ka = total_order_key(a->cpu);
    const int32_t kb = total_order_key(b->cpu);
    if (ka != kb) return ka > kb;
    return larger_first(a->private_working_set, b->private_working_set);
  });
}

json snapshot_document(const Snapshot& s, const std::vector<Alert>& alerts, bool show_processes) {
  json processes = nullptr;
  if (show_processes) {
    auto listed = listed_processes(s);
    sort_by_load(listed);
    if (listed.size() > kListedProcessLimit) listed.resize(kListedProcessLimit);
    processes = json::array();
    for (const ProcessInfo* p : listed) processes.push_back(processes_json(*p));
  }
  return json{
      {"alerts", json_array(alerts, [&](const Alert& a) { return alerts_json(a, show_processes); })},
      {"computer", serialize_field(s.computer)},
      {"cpu", cpu_json(s.cpu)},
      {"disks", json_array(s.disks, serialize_disk)},
      {"gpus", json_array(s.gpus, serialize_gpu)},
      {"memory", memory_json(s.memory)},
      {"nets", json_array(s.nets, serialize_net)},
      {"processCount", static_cast<uint64_t>(s.processes.size())},
      {"processes", std::move(processes)},
      {"sequence", serialize_field(s.sequence)},
      {"uptime", serialize_field(s.uptime)},
  };
}

std::string json_text(const nlohmann::json& value) {
  // Every text was made valid UTF-8 on the way in; `replace` only guards against a slip.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mardelion

namespace mardelion {

std::shared_ptr<const std::string> SnapshotDocumentCache::text(const LatestView& latest, bool show_processes) {
  Entry& entry = entries_[show_processes ? 1 : 0];
  {
    std::lock_guard lock(mutex_);
    if (entry.snapshot == latest.snapshot && entry.text) return entry.text;
  }
  // Built outside the lock: workers asking for another setting are not held up, and two that
  // build the same text side by side only do the work twice.
  auto built = std::make_shared<const std::string>(
      json_text(snapshot_document(*latest.snapshot, latest.alerts, show_processes)));
  std::lock_guard lock(mutex_);
  // Should a slower worker put an older publication's text back, the next request finds it
  // differs from the latest and builds again: the cache never serves a stale document.
  entry.snapshot = latest.snapshot;
  entry.text = built;
  return built;
}

}  // namespace mardelion
