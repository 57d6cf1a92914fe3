/*
 * Turns /proc/diskstats into per-disk read, write and busy rates. parse_diskstats cuts the text
 * held in the sampler's buffer into rows whose names point into that buffer, so the buffer must
 * not change while the rows are used. sample_disks refills both together, keeps physical disks
 * only, adds up the sizes of the drives lying on each, and compares each row with the counters the
 * sampler kept from the previous call.
 */
#include "system/disks.hpp"

#include <fcntl.h>

#include <algorithm>

#include "platform/file_reader.hpp"
#include "counter_math.hpp"
#include "text/fields.hpp"
#include "text/utf8.hpp"

namespace mardelion {

using text::next_field;
using text::next_line;
using text::parse_number;

void parse_diskstats(std::string_view text, std::vector<DiskStatRow>& out) {
  std::string_view line;
  while (next_line(text, line)) {
    // major minor name reads merged sectors_read ms writes merged sectors_written ms in_flight io_ms ...
    std::string_view f[13];
    // The array is fresh on each line, so the fields past the end of a short line stay empty and
    // fail the number checks below.
    for (auto& w : f) next_field(line, w);
    DiskStatRow row;
    row.name = f[2];
    // Fields 5, 9 and 12 are sectors read, sectors written and busy milliseconds. A line where any
    // of them is missing or not a whole number is skipped.
    if (row.name.empty() || !parse_number(f[5], row.counters.sectors_read) ||
        !parse_number(f[9], row.counters.sectors_written) || !parse_number(f[12], row.counters.busy_ms))
      continue;
    out.push_back(row);
  }
}

std::vector<DiskInfo> sample_disks(DiskSampler& s, const platform::SystemRoots& roots,
                                   const std::vector<DriveSpace>& drives, double dt) {
  std::vector<DiskInfo> out;
  if (!platform::read_file_at(AT_FDCWD, (roots.proc / "diskstats").c_str(), s.buffer)) return out;
  s.rows.clear();
  parse_diskstats(s.buffer, s.rows);
  // The 1 ms floor keeps a zero or negative interval from dividing by zero or giving negative
  // rates.
  const double seconds = std::max(dt, 0.001);
  for (const DiskStatRow& row : s.rows) {
    if (!is_physical_disk(roots, row.name)) continue;
    DiskInfo disk;
    std::vector<std::string_view> mounts;
    for (const DriveSpace& d : drives) {
      if (std::find(d.disks.begin(), d.disks.end(), row.name) == d.disks.end()) continue;
      disk.total += d.total;
      disk.free += d.free;
      mounts.push_back(d.mount_point);
    }
    std::sort(mounts.begin(), mounts.end());
    disk.name = "Disque ";
    disk.name += make_valid_utf8(row.name);
    for (std::string_view m : mounts) {
      disk.name += ' ';
      disk.name += m;
    }
    // The first time a name is seen, its counters are only stored and the rates keep DiskInfo's
    // defaults. On later calls the rates come from the difference, and then the stored counters
    // are replaced.
    auto [it, inserted] = s.previous.try_emplace(std::string(row.name), row.counters);
    if (!inserted) {
      const DiskCounters& before = it->second;
      // Counters are in 512-byte units. For example, 2000 sectors over 2 s give 2000 × 512 / 2 =
      // 512000 bytes per second.
      disk.read = double(counter_delta(row.counters.sectors_read, before.sectors_read)) * 512.0 / seconds;
      disk.write = double(counter_delta(row.counters.sectors_written, before.sectors_written)) * 512.0 / seconds;
      // For example, 250 busy ms over a 0.5 s tick give 250 / 500 × 100 = 50 %.
      disk.active = clamp_percent(double(counter_delta(row.counters.busy_ms, before.busy_ms)) / (seconds * 1000.0) * 100.0);
      it->second = row.counters;
    }
    out.push_back(std::move(disk));
  }
  std::stable_sort(out.begin(), out.end(), [](const DiskInfo& a, const DiskInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace mardelion
