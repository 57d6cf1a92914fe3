/*
 * Finds the graphics adapters under the DRM class in sysfs and turns GPU counter items into
 * per-adapter and per-process figures. list_gpu_adapters keeps PCI cards in card-number order. It
 * names each one from product_name, then from the PCI ID database, then with a generic label.
 * sample_gpu parses each engine instance name and sums values per adapter and engine, keeping each
 * PID's busiest engine. It then hands the sums to build_gpu_infos, which takes the busiest engine
 * per type and adds memory counters and hwmon readings.
 */
#include "gpu/gpu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>

#include "counter_math.hpp"
#include "platform/file_reader.hpp"
#include "text/fields.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;
using text::is_decimal;
using text::parse_number;
using text::trim_blanks;

constexpr std::size_t kMaxAdapters = 16;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Unsigned 32-bit decimal: an optional '+', then digits only, not empty, no overflow.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  uint32_t v = 0;
  if (!is_decimal(s) || !parse_number(s, v)) return std::nullopt;
  return v;
}

template <class T>
std::optional<T> read_number(const fs::path& path, int base = 10) {
  const auto content = platform::read_file(path);
  if (!content) return std::nullopt;
  std::string_view s = trim_blanks(*content);
  // Vendor and device IDs are read in base 16, so a leading "0x" is dropped before parsing.
  if (base == 16 && s.substr(0, 2) == "0x") s.remove_prefix(2);
  T v{};
  if (!parse_number(s, v, base)) return std::nullopt;
  return v;
}

// "vendor device" from the PCI name database, empty when either is missing.
std::string pci_database_name(const fs::path& pci_ids, uint32_t vendor, uint32_t device) {
  std::ifstream in(pci_ids);
  if (!in) return {};
  const std::string vendor_hex = fmt::format("{:04x}", vendor);
  const std::string device_hex = fmt::format("{:04x}", device);
  std::string line, vendor_name;
  bool in_vendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Vendor lines start at column 0 with four hex digits and a space. Device lines start with one
    // tab, and lines with two tabs are skipped by the `line[1]` test.
    if (line[0] != '\t') {
      if (in_vendor) return {};  // the vendor's devices are over
      if (line.size() > 6 && line.compare(0, 4, vendor_hex) == 0 && line[4] == ' ') {
        in_vendor = true;
        vendor_name = std::string(trim_blanks(std::string_view(line).substr(4)));
      }
    } else if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device_hex) == 0 && line[5] == ' ') {
      return vendor_name + " " + std::string(trim_blanks(std::string_view(line).substr(5)));
    }
  }
  return {};
}

std::string adapter_name(const fs::path& device, const fs::path& pci_ids) {
  // A non-blank product_name wins over any database lookup.
  if (const auto product = platform::read_file(device / "product_name")) {
    const auto name = trim_blanks(*product);
    if (!name.empty()) return std::string(name);
  }
  const auto vendor = read_number<uint32_t>(device / "vendor", 16);
  const auto id = read_number<uint32_t>(device / "device", 16);
  if (!vendor || !id) return "Carte graphique";
  std::string name = pci_database_name(pci_ids, *vendor, *id);
  if (!name.empty()) return name;
  return fmt::format("Carte graphique {:04x}:{:04x}", *vendor, *id);
}

}  // namespace

std::size_t EngineKeyHash::operator()(const EngineKey& k) const noexcept {
  const std::size_t h = std::hash<std::string>{}(k.luid);
  // Each part is folded in with a factor of 31; the engine index is added as a plain integer.
  return (h * 31 + std::hash<std::string>{}(k.engtype)) * 31 + k.eng;
}

std::vector<GpuAdapter> list_gpu_adapters(const platform::SystemRoots& roots, const fs::path& pci_ids) {
  // Numeric keys put card10 after card2, where text order would not.
  std::map<uint32_t, fs::path> cards;  // by card number, not directory order
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(roots.sys / "class/drm", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 5 || name.compare(0, 4, "card") != 0) continue;
    // The '+' test rejects names such as "card+1", which parse_u32 alone would accept.
    if (auto n = parse_u32(std::string_view(name).substr(4)); n && name[4] != '+') cards.emplace(*n, entry.path());
  }
  std::vector<GpuAdapter> adapters;
  std::size_t examined = 0;
  for (const auto& [number, card] : cards) {
    // The count includes cards that the PCI test below rejects.
    if (examined++ == kMaxAdapters) break;  // the first 16 cards, whatever they turn out to be
    const fs::path device = card / "device";
    // Only PCI devices are adapters: virtual and display-only drivers have no PCI address.
    const auto luid = platform::pci_luid(platform::pci_address_of(device));
    if (!luid) continue;
    GpuAdapter a;
    a.name = adapter_name(device, pci_ids);
    a.luid = *luid;
    // A missing or unreadable VRAM file gives 0.
    a.dedicated_video_memory = read_number<uint64_t>(device / "mem_info_vram_total").value_or(0);
    a.device = device;
    adapters.push_back(std::move(a));
  }
  return adapters;
}

std::optional<EngineInstance> parse_engine_instance(std::string_view name) {
  if (name.size() <= 3 || name.substr(0, 4) != "pid_") return std::nullopt;
  std::string_view rest = name.substr(4);
  auto cut = [&rest](std::string_view separator, std::string_view& piece) {
    const auto at = rest.find(separator);
    if (at == std::string_view::npos) return false;
    piece = rest.substr(0, at);
    rest = rest.substr(at + separator.size());
    return true;
  };
  std::string_view p, l, n, e;
  // The separators are cut in this order, and the remainder after "_engtype_" is the engine type.
  // For example, "pid_42_luid_0x0_0x1_phys_0_eng_2_engtype_Copy" gives PID 42, luid "0x0_0x1",
  // engine 2 and type "Copy". The phys piece is discarded.
  if (!cut("_luid_", p) || !cut("_phys_", l) || !cut("_eng_", n) || !cut("_engtype_", e)) return std::nullopt;
  const auto pid = parse_u32(p);
  const auto eng = parse_u32(e);
  if (!pid || !eng) return std::nullopt;
  // Only the luid is lowercased; the engine type keeps its case.
  return EngineInstance{lower_ascii(l), *pid, *eng, std::string(rest)};
}

uint64_t sum_matching_counters(const std::vector<platform::CounterItem>& items, std::string_view key) {
  uint64_t sum = 0;
  for (const auto& item : items) {
    // This is a substring match on the lowercased instance, so an uppercase `key` matches nothing.
    if (lower_ascii(item.instance).find(key) == std::string::npos) continue;
    // Negative or huge values saturate instead of wrapping the total.
    sum = saturating_add(sum, saturate_u64(item.value));
  }
  return sum;
}

AdapterPerfData adapter_perf_data(const GpuAdapter& adapter) {
  AdapterPerfData data;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(adapter.device / "hwmon", ec)) {
    // Each reading comes from the first hwmon entry that gives a nonzero value, in directory
    // order.
    if (!data.temperature) {
      // Millidegrees; kept in tenths of a degree like the adapter's own report, 0 = none.
      if (const auto milli = read_number<int64_t>(entry.path() / "temp1_input")) {
        // For example, 45300 gives 453 tenths, which is 45.3; readings under 100 millidegrees give
        // 0 and count as none.
        const int64_t tenths = *milli / 100;
        if (tenths != 0) data.temperature = static_cast<float>(tenths) / 10.0f;
      }
    }
    if (!data.fan_rpm) {
      if (const auto rpm = read_number<uint32_t>(entry.path() / "fan1_input"); rpm && *rpm != 0) data.fan_rpm = *rpm;
    }
  }
  return data;
}

std::vector<GpuInfo> build_gpu_infos(const std::vector<GpuAdapter>& adapters, const EngineSums& sums,
                                     const std::vector<platform::CounterItem>& dedicated,
                                     const std::vector<platform::CounterItem>& shared) {
  std::vector<GpuInfo> infos;
  infos.reserve(adapters.size());
  for (const auto& adapter : adapters) {
    const std::string key = platform::luid_key(adapter.luid);
    std::map<std::string, float> engines;  // byte order of the engine type
    for (const auto& [k, sum] : sums) {
      if (k.luid != key) continue;
      // Several engines of one type keep the largest of their sums, capped at 100.
      float& slot = engines.try_emplace(k.engtype, 0.0f).first->second;
      const float v = static_cast<float>(std::min(sum, 100.0));
      if (v > slot) slot = v;
    }
    GpuInfo info;
    info.name = adapter.name;
    for (auto& [type, percent] : engines) {
      // Usage is the busiest engine type, not a sum over types.
      if (percent > info.usage) info.usage = percent;
      info.engines.emplace_back(type, percent);
    }
    info.dedicated_used = sum_matching_counters(dedicated, key);
    info.dedicated_total = adapter.dedicated_video_memory;
    info.shared_used = sum_matching_counters(shared, key);
    const AdapterPerfData perf = adapter_perf_data(adapter);
    info.temperature = perf.temperature;
    info.fan_rpm = perf.fan_rpm;
    infos.push_back(std::move(info));
  }
  return infos;
}

GpuSample sample_gpu(const std::vector<GpuAdapter>& adapters, const platform::CounterQuery& query) {
  GpuSample sample;
  EngineSums sums;
  for (const auto& item : query.counter_array(platform::CounterSlot::GpuEngine)) {
    auto instance = parse_engine_instance(item.instance);
    if (!instance) continue;
    // Sums accumulate across all processes per engine. Per PID, only the busiest engine is kept,
    // capped at 100.
    sums[EngineKey{instance->luid, instance->eng, instance->engtype}] += item.value;
    float& slot = sample.pid_percent.try_emplace(instance->pid, 0.0f).first->second;
    const float v = static_cast<float>(std::min(item.value, 100.0));
    if (v > slot) slot = v;
  }
  sample.gpus = build_gpu_infos(adapters, sums, query.counter_array(platform::CounterSlot::GpuDedicated),
                                query.counter_array(platform::CounterSlot::GpuShared));
  return sample;
}

}  // namespace mardelion
