#pragma once
// A small performance-counter query: one `collect` per tick takes a raw reading of every
// source (processor clock, graphics engines and memory) and the formatted values are computed
// against the previous reading. Until two readings exist every counter answers "no valid data"
// (no value, empty arrays), like a rate counter after its first sample.
// Disk activity is not here: the disk sampler (system/disks.hpp) measures it from
// /proc/diskstats in one place.
//
// Instance names, per slot:
//   ProcessorPerformance: single value, current clock as % of the nominal clock (may pass 100).
//   GpuEngine: "pid_<pid>_luid_<luid key>_phys_0_eng_<index>_engtype_<engine>", % of the interval
//     the process kept that engine busy.
//   GpuDedicated / GpuShared: "luid_<luid key>_phys_0", bytes of video / system memory in use.
// The luid key of a graphics adapter comes from its PCI address (see pci_luid).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roots.hpp"

namespace mardelion::platform {

enum class CounterSlot : uint8_t {
  ProcessorPerformance,
  GpuEngine,
  GpuDedicated,
  GpuShared,
};

struct CounterItem {
  std::string instance;
  double value = 0;
};

// A locally unique adapter identifier, kept in the two halves the callers key counters with.
struct Luid {
  uint32_t low_part = 0;
  int32_t high_part = 0;
  bool operator==(const Luid&) const = default;
};

// "0x{high:08x}_0x{low:08x}".
std::string luid_key(Luid luid);

// The stand-in identifier of the adapter at a PCI address "dddd:bb:ss.f": high part the domain,
// low part bus << 8 | slot << 3 | function. None when the text is not a PCI address.
std::optional<Luid> pci_luid(std::string_view pci_address);

// The PCI address of a device folder (e.g. /sys/class/drm/card0/device) from its uevent; empty
// when the device is not on PCI.
std::string pci_address_of(const std::filesystem::path& device);

// --- raw readings, as the Linux sources give them ---

// One engine of one DRM client (an open device file description, told apart by its client id).
struct DrmEngineRaw {
  uint32_t pid = 0;
  uint64_t client_id = 0;
  std::string luid;     // luid key of the adapter
  std::string engine;     // engine class: "render", "video", "gfx", … (reported as index 0)
  uint32_t capacity = 1;  // engines of that class the busy time is spread over
  uint64_t busy_ns = 0;   // cumulative
};

struct DrmMemoryRaw {
  std::string luid;
  uint64_t dedicated = 0;  // bytes of video memory in use
  uint64_t shared = 0;     // bytes of system memory in use by the adapter
};

struct CounterReading {
  uint64_t time_ns = 0;  // monotonic
  std::optional<double> processor_performance;  // instantaneous, %
  std::vector<DrmEngineRaw> engines;
  std::vector<DrmMemoryRaw> memory;
};

// Parsers of the sources, kept apart from the reading so they are tested on text.
// One /proc/[pid]/fdinfo/<fd> file of a DRM client: client id, PCI address, engine busy times
// (drm-engine-*, ns), engine capacities and memory (drm-memory-* or drm-resident-*, bytes).
struct DrmFdinfo {
  std::optional<uint64_t> client_id;
  std::string pdev;
  struct Engine {
    std::string name;
    uint64_t busy_ns = 0;
    uint32_t capacity = 1;
  };
  std::vector<Engine> engines;
  uint64_t vram_bytes = 0;
  uint64_t system_bytes = 0;  // gtt / system / cpu regions
};
std::optional<DrmFdinfo> parse_drm_fdinfo(std::string_view text);

// An open file of a process that is a DRM device (/dev/dri/*), found by the process sampler's
// walk of the open files.
struct DrmFile {
  uint32_t pid = 0;
  int fd = 0;
  std::string device;  // the device's name under /dev/dri, e.g. "renderD128"
  bool operator==(const DrmFile&) const = default;
};

// Takes a raw reading of the machine; the engines and the clients' memory come from the fdinfo
// of `drm_files` alone.
CounterReading read_counters(const SystemRoots& roots, const std::vector<DrmFile>& drm_files);

class CounterQuery {
 public:
  using Reader = std::function<CounterReading()>;

  // Reads whatever `reader` returns: read_counters on this machine, readings fed directly in
  // tests.
  explicit CounterQuery(Reader reader);

  // One reading of every source; the formatted values below are computed against the previous.
  void collect();

  // A single-instance counter's value, none without valid data.
  std::optional<double> counter_value(CounterSlot slot) const;
  // A wildcard counter's items with valid data, in the order of the source.
  const std::vector<CounterItem>& counter_array(CounterSlot slot) const;

 private:
  void compute(const CounterReading& now);

  Reader reader_;
  std::optional<CounterReading> last_;
  std::optional<double> processor_performance_;
  std::vector<CounterItem> arrays_[4];
};

}  // namespace mardelion::platform
