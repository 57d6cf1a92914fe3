// Raw readings of the counter sources on Linux: cpufreq and the DRM files.

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/clock.hpp"
#include "platform/counters.hpp"
#include "platform/file_reader.hpp"
#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

namespace fs = std::filesystem;

using text::is_decimal;

// None when the file is missing or its trimmed text is not a number parse_u64 accepts.
std::optional<uint64_t> read_u64(const fs::path& path) {
  const auto content = read_file(path);
  if (!content) return std::nullopt;
  return text::parse_u64(text::trim_blanks(*content));
}

// Sums the current and nominal clocks of every cpuN that has both, then takes one ratio. Example:
// cores at 3000000 and 1500000 kHz, each with a nominal 2000000, give 4500000 / 4000000 * 100 =
// 112.5. With no core readable, the value stays none.
void read_processor_performance(const SystemRoots& roots, CounterReading& reading) {
  std::error_code ec;
  double current = 0, nominal = 0;
  for (const auto& entry : fs::directory_iterator(roots.sys / "devices/system/cpu", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || !is_decimal(std::string_view(name).substr(3))) continue;
    const fs::path freq = entry.path() / "cpufreq";
    const auto cur = read_u64(freq / "scaling_cur_freq");
    // base_frequency is preferred; cpuinfo_max_freq stands in where it is absent.
    auto base = read_u64(freq / "base_frequency");
    if (!base) base = read_u64(freq / "cpuinfo_max_freq");
    if (!cur || !base || *base == 0) continue;
    current += static_cast<double>(*cur);
    nominal += static_cast<double>(*base);
  }
  if (nominal > 0) reading.processor_performance = current / nominal * 100.0;
}

struct Card {
  std::string pci;
  std::string luid;
};

void read_drm(const SystemRoots& roots, const std::vector<DrmFile>& files, CounterReading& reading) {
  const fs::path drm = roots.sys / "class/drm";
  std::error_code ec;
  std::vector<Card> cards;
  for (const auto& entry : fs::directory_iterator(drm, ec)) {
    const std::string name = entry.path().filename().string();
    // Only cardN entries count as adapters; connector entries such as card0-DP-1 fail the digit
    // test.
    if (name.size() < 5 || name.compare(0, 4, "card") != 0 || !is_decimal(std::string_view(name).substr(4))) continue;
    const fs::path device = entry.path() / "device";
    const std::string pci = pci_address_of(device);
    const auto luid = pci_luid(pci);
    if (!luid) continue;
    cards.push_back({pci, luid_key(*luid)});
    const auto vram = read_u64(device / "mem_info_vram_used");
    const auto gtt = read_u64(device / "mem_info_gtt_used");
    // These are device-wide figures from the driver's mem_info files. A missing one counts as 0,
    // and a card with neither gets no entry here.
    if (vram || gtt) reading.memory.push_back({cards.back().luid, vram.value_or(0), gtt.value_or(0)});
  }
  // Without any graphics device no process can hold a DRM client.
  if (cards.empty()) return;

  auto luid_of_pci = [&](std::string_view pci) -> const std::string* {
    for (const auto& c : cards)
      if (c.pci == pci) return &c.luid;
    return nullptr;
  };
  std::map<std::string, DrmMemoryRaw> memory_from_clients;  // adapters without mem_info files
  std::set<std::pair<std::string, uint64_t>> counted_memory;
  // Keyed by pid, adapter and client id, so the same client open in two processes reports its
  // engines for each process.
  std::set<std::tuple<uint32_t, std::string, uint64_t>> seen_clients;
  std::string buffer;
  char path[64];
  for (const DrmFile& file : files) {
    // A decimal pid of at most 10 digits and an int fd fit well within 64 bytes.
    std::snprintf(path, sizeof path, "%u/fdinfo/%d", file.pid, file.fd);
    if (!read_file_at(AT_FDCWD, (roots.proc / path).c_str(), buffer)) continue;  // closed meanwhile
    auto info = parse_drm_fdinfo(buffer);
    if (!info || !info->client_id) continue;
    std::string pci = info->pdev;
    // Without a pdev in the fdinfo, the adapter is found through the device file's own sysfs
    // folder.
    if (pci.empty()) pci = pci_address_of(drm / file.device / "device");
    const std::string* luid = luid_of_pci(pci);
    if (!luid) continue;
    // One client can sit behind several descriptors (dup, fork): count it once per process.
    if (!seen_clients.insert({file.pid, *luid, *info->client_id}).second) continue;
    for (const auto& e : info->engines)
      reading.engines.push_back({file.pid, *info->client_id, *luid, e.name, e.capacity, e.busy_ns});
    // Memory is counted once per client and adapter across all processes, unlike the engines, so a
    // client seen in two processes adds its bytes once.
    if (counted_memory.insert({*luid, *info->client_id}).second) {
      auto& m = memory_from_clients[*luid];
      m.luid = *luid;
      m.dedicated += info->vram_bytes;
      m.shared += info->system_bytes;
    }
  }
  // Client sums are only a fallback: an adapter that already has mem_info figures keeps those, and
  // its client totals are dropped.
  for (auto& [luid, m] : memory_from_clients) {
    bool has_device_figures = false;
    for (const auto& known : reading.memory) has_device_figures |= known.luid == luid;
    if (!has_device_figures) reading.memory.push_back(std::move(m));
  }
}

}  // namespace

std::string pci_address_of(const std::filesystem::path& device) {
  const auto uevent = read_file(device / "uevent");
  if (!uevent) return {};
  std::string_view s = *uevent;
  constexpr std::string_view key = "PCI_SLOT_NAME=";
  const auto at = s.find(key);
  // The key must start a line, so a longer key that merely ends in PCI_SLOT_NAME= is not taken;
  // only the first occurrence is examined.
  if (at == std::string_view::npos || (at != 0 && s[at - 1] != '\n')) return {};
  s = s.substr(at + key.size());
  // The value runs to the end of its line, or to the end of the text when no newline follows.
  return std::string(s.substr(0, s.find('\n')));
}

CounterReading read_counters(const SystemRoots& roots, const std::vector<DrmFile>& drm_files) {
  CounterReading reading;
  reading.time_ns = monotonic_ns();
  read_processor_performance(roots, reading);
  read_drm(roots, drm_files, reading);
  return reading;
}

}  // namespace mardelion::platform
