#pragma once
// The physical disks of one tick: activity, read and write rates from /proc/diskstats, and
// the sizes of the file systems on each (from the drive cache of system/drives.hpp).
//
// How to call it (collector thread):
//   DiskSampler disk_sampler;                         // owned by the Collector
//   sample_disks(disk_sampler, roots, drives, 1.0);   // priming in Collector::new; drop it
//   snapshot.disks = sample_disks(disk_sampler, roots, drives, dt);   // each tick
// The list is sorted by name in byte order. A disk seen for the first time shows 0 % and
// 0 bytes per second; its rates need two readings.
//
// The rates are differences of the raw counters kept in DiskSampler (not a shared counter
// query): active = busy milliseconds (io_ticks) ÷ elapsed milliseconds.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/roots.hpp"
#include "snapshot.hpp"
#include "system/drives.hpp"

namespace mardelion {

struct DiskCounters {
  uint64_t sectors_read = 0;  // 512-byte units, whatever the device's sector size
  uint64_t sectors_written = 0;
  uint64_t busy_ms = 0;
};

struct DiskStatRow {
  std::string_view name;  // points into the parsed text
  DiskCounters counters;
};

// The rows of /proc/diskstats; malformed lines are skipped.
void parse_diskstats(std::string_view text, std::vector<DiskStatRow>& out);

struct DiskSampler {
  std::unordered_map<std::string, DiskCounters> previous;  // by device name
  std::string buffer;
  std::vector<DiskStatRow> rows;
};

// `name` is "Disque " + the device name + the mount points on it ("Disque sda / /home").
std::vector<DiskInfo> sample_disks(DiskSampler& sampler, const platform::SystemRoots& roots,
                                   const std::vector<DriveSpace>& drives, double dt);

}  // namespace mardelion
