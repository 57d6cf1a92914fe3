/*
 * Turns raw readings into per-interval counter arrays. Each collect, CounterQuery calls its
 * reader, compares the new reading with the one kept from the previous collect, and fills the
 * GpuEngine, GpuDedicated and GpuShared arrays and the processor performance value. Nothing is
 * produced on the first collect or when time did not advance. The free functions build what a
 * reader needs: an adapter identifier from a PCI address, its text key, and per-client engine and
 * memory figures parsed from DRM fdinfo text.
 */
#include "platform/counters.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "counter_math.hpp"
#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

constexpr std::size_t slot_index(CounterSlot slot) { return static_cast<std::size_t>(slot); }

using text::next_field;
using text::next_line;
using text::parse_number;
using text::trim_blanks;

// "12345 ns", "2048 KiB", "4 MiB", "100" → the number in base units (ns or bytes).
std::optional<uint64_t> parse_amount(std::string_view value) {
  // Only the first two words count. A missing or unknown unit leaves the scale at 1, so "4 MiB"
  // gives 4,194,304 and "12345 ns" gives 12345.
  std::string_view amount, unit;
  uint64_t number = 0;
  if (!next_field(value, amount) || !parse_number(amount, number)) return std::nullopt;
  uint64_t scale = 1;
  if (next_field(value, unit)) {
    if (unit == "KiB") scale = 1024;
    else if (unit == "MiB") scale = 1024 * 1024;
    else if (unit == "GiB") scale = 1024ull * 1024 * 1024;
  }
  return saturating_mul(number, scale);
}

}  // namespace

std::string luid_key(Luid luid) {
  // The high part is cast to unsigned so it prints as 8 hex digits even when negative; high 0 with
  // low 0x300 gives "0x00000000_0x00000300".
  return fmt::format("0x{:08x}_0x{:08x}", static_cast<uint32_t>(luid.high_part), luid.low_part);
}

std::optional<Luid> pci_luid(std::string_view address) {
  // dddd:bb:ss.f, all hexadecimal.
  if (address.size() != 12 || address[4] != ':' || address[7] != ':' || address[10] != '.') return std::nullopt;
  auto hex = [](std::string_view s, uint32_t& out) { return parse_number(s, out, 16); };
  uint32_t domain = 0, bus = 0, slot = 0, function = 0;
  if (!hex(address.substr(0, 4), domain) || !hex(address.substr(5, 2), bus) ||
      !hex(address.substr(8, 2), slot) || !hex(address.substr(11, 1), function) || slot > 31 || function > 7)
    return std::nullopt;
  // For "0000:03:00.0", bus 3, slot 0 and function 0 give low part 0x300 and high part 0. The slot
  // and function limits keep the three fields from overlapping.
  return Luid{bus << 8 | slot << 3 | function, static_cast<int32_t>(domain)};
}

// Any key starting with "drm-" marks the text as DRM fdinfo; text without one gives nothing.
// Capacities are applied after the loop because their lines may come before or after the engine
// lines. Engines without a capacity keep 1.
std::optional<DrmFdinfo> parse_drm_fdinfo(std::string_view text) {
  DrmFdinfo info;
  bool is_drm = false;
  std::vector<std::pair<std::string, uint32_t>> capacities;
  std::string_view line;
  while (next_line(text, line)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!key.starts_with("drm-")) continue;
    is_drm = true;
    if (key == "drm-client-id") {
      uint64_t id = 0;
      if (parse_number(value, id)) info.client_id = id;
    } else if (key == "drm-pdev") {
      info.pdev = std::string(value);
    } else if (key.starts_with("drm-engine-capacity-")) {
      uint64_t c = 0;
      if (parse_number(value, c) && c > 0 && c < 1024)
        capacities.emplace_back(std::string(key.substr(20)), static_cast<uint32_t>(c));
    } else if (key.starts_with("drm-engine-")) {
      if (auto ns = parse_amount(value)) info.engines.push_back({std::string(key.substr(11)), *ns, 1});
    } else if (key.starts_with("drm-memory-") || key.starts_with("drm-resident-")) {
      // Older drivers write drm-memory-<region>, newer ones drm-resident-<region>; never both.
      const std::string_view region = key.substr(key.find('-', 4) + 1);
      if (auto bytes = parse_amount(value)) {
        if (region == "vram" || region == "local" || region == "local0") info.vram_bytes += *bytes;
        else info.system_bytes += *bytes;
      }
    }
  }
  if (!is_drm) return std::nullopt;
  for (auto& e : info.engines)
    for (const auto& [name, c] : capacities)
      if (name == e.name) e.capacity = c;
  return info;
}

CounterQuery::CounterQuery(Reader reader) : reader_(std::move(reader)) {}

// compute needs last_ from the previous collect, so last_ is replaced only after compute runs.
void CounterQuery::collect() {
  CounterReading now = reader_();
  compute(now);
  last_ = std::move(now);
}

// Only ProcessorPerformance holds a single value; every other slot gives nothing.
std::optional<double> CounterQuery::counter_value(CounterSlot slot) const {
  if (slot != CounterSlot::ProcessorPerformance) return std::nullopt;
  return processor_performance_;
}

const std::vector<CounterItem>& CounterQuery::counter_array(CounterSlot slot) const {
  return arrays_[slot_index(slot)];
}

void CounterQuery::compute(const CounterReading& now) {
  processor_performance_.reset();
  // Results are cleared first, so after an early return the arrays are empty and the value is
  // unset.
  for (auto& a : arrays_) a.clear();
  if (!last_) return;
  const CounterReading& before = *last_;
  if (now.time_ns <= before.time_ns) return;  // no elapsed time: no rate can be formed
  const double seconds = static_cast<double>(now.time_ns - before.time_ns) / 1e9;

  processor_performance_ = now.processor_performance;

  // Engines: busy time of each client against its previous reading, summed per process.
  {
    // Readings are matched by pid, client id, luid and engine; a client missing from the earlier
    // reading is skipped for this interval.
    auto client_key = [](const DrmEngineRaw& e) {
      return fmt::format("{}/{}/{}/{}", e.pid, e.client_id, e.luid, e.engine);
    };
    std::unordered_map<std::string, uint64_t> previous;
    for (const auto& e : before.engines) previous.emplace(client_key(e), e.busy_ns);
    std::vector<std::string> order;
    std::unordered_map<std::string, double> percent;
    for (const auto& e : now.engines) {
      const auto it = previous.find(client_key(e));
      if (it == previous.end()) continue;
      // Busy nanoseconds over elapsed time as a percentage, divided by capacity (0 counts as 1).
      // For example, 500,000,000 ns busy over 1 s with capacity 2 gives 25.
      const double share = static_cast<double>(counter_delta(e.busy_ns, it->second)) / 1e9 / seconds * 100.0 /
                           static_cast<double>(std::max<uint32_t>(e.capacity, 1));
      // The phys and eng fields are fixed at 0, so every client of one process on one engine type
      // of one adapter adds into a single entry.
      std::string instance = fmt::format("pid_{}_luid_{}_phys_0_eng_0_engtype_{}", e.pid, e.luid, e.engine);
      auto [slot, inserted] = percent.try_emplace(instance, 0.0);
      // order records first-seen order, so the output order does not depend on the hash map.
      if (inserted) order.push_back(instance);
      slot->second += share;
    }
    auto& engines = arrays_[slot_index(CounterSlot::GpuEngine)];
    for (auto& instance : order) {
      const double value = percent[instance];
      engines.push_back({std::move(instance), value});
    }
  }

  // Memory figures need no difference: each adapter's dedicated and shared bytes are copied from
  // the current reading under a "luid_L_phys_0" instance name.
  for (const auto& m : now.memory) {
    const std::string instance = fmt::format("luid_{}_phys_0", m.luid);
    arrays_[slot_index(CounterSlot::GpuDedicated)].push_back({instance, static_cast<double>(m.dedicated)});
    arrays_[slot_index(CounterSlot::GpuShared)].push_back({instance, static_cast<double>(m.shared)});
  }
}

}  // namespace mardelion::platform
