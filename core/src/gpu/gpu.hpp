#pragma once
// Graphics adapters: found once from the DRM devices under /sys/class/drm (PCI cards), then
// measured each tick from the collector's counter query (engine busy time per process, memory
// in use) and the adapter's hwmon files (temperature, fan).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/counters.hpp"
#include "platform/roots.hpp"
#include "snapshot.hpp"

namespace mardelion {

struct GpuAdapter {
  std::string name;
  platform::Luid luid;
  uint64_t dedicated_video_memory = 0;  // bytes; 0 when the driver does not say
  std::filesystem::path device;         // the adapter's sysfs device folder (hwmon lives there)
};

// One "GPU Engine" instance name: pid_P_luid_L_phys_N_eng_E_engtype_T.
struct EngineInstance {
  std::string luid;  // ASCII lower case
  uint32_t pid = 0;
  uint32_t eng = 0;
  std::string engtype;  // as written
};

struct AdapterPerfData {
  std::optional<float> temperature;  // °C
  std::optional<uint32_t> fan_rpm;
};

struct GpuSample {
  std::vector<GpuInfo> gpus;                     // one per adapter, in the adapter list's order
  std::unordered_map<uint32_t, float> pid_percent;  // busiest engine use per process
};

// The adapters of this machine, in card order, at most 16. `pci_ids` is the PCI name database
// used for the adapter's name when the driver gives none (absent: a name from the ids).
std::vector<GpuAdapter> list_gpu_adapters(const platform::SystemRoots& roots,
                                          const std::filesystem::path& pci_ids = "/usr/share/misc/pci.ids");

std::optional<EngineInstance> parse_engine_instance(std::string_view name);

// Sum of the values whose lower-cased instance name contains `key`; each value is converted to an
// unsigned integer first (fraction dropped, negative and NaN give 0).
uint64_t sum_matching_counters(const std::vector<platform::CounterItem>& items, std::string_view key);

// Temperature and fan speed from the adapter's hwmon files; 0 counts as not reported.
AdapterPerfData adapter_perf_data(const GpuAdapter& adapter);

// Engine sums keyed by (luid, eng, engtype), as sample_gpu gathers them.
struct EngineKey {
  std::string luid;
  uint32_t eng = 0;
  std::string engtype;
  bool operator==(const EngineKey&) const = default;
};
struct EngineKeyHash {
  std::size_t operator()(const EngineKey& k) const noexcept;
};
using EngineSums = std::unordered_map<EngineKey, double, EngineKeyHash>;

std::vector<GpuInfo> build_gpu_infos(const std::vector<GpuAdapter>& adapters, const EngineSums& sums,
                                     const std::vector<platform::CounterItem>& dedicated,
                                     const std::vector<platform::CounterItem>& shared);

// One tick: the counter query has already collected.
GpuSample sample_gpu(const std::vector<GpuAdapter>& adapters, const platform::CounterQuery& query);

}  // namespace mardelion
