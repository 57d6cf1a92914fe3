#pragma once
// The mounted file systems that lie on physical disks, with their sizes: the stand-in for
// drive letters. A file system mounted several times (bind mounts) counts once.
//
// How to call it (collector thread, on the first tick and every 15th after it):
//   drives = collect_drives(roots);
// then pass `drives` to sample_disks (system/disks.hpp) on every tick.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roots.hpp"

namespace mardelion {

struct DriveSpace {
  std::string mount_point;
  std::vector<std::string> disks;  // the physical disks it lies on (several for RAID or LVM)
  uint64_t total = 0;
  uint64_t free = 0;  // all free bytes, including those reserved for root
};

// One line of /proc/self/mountinfo.
struct MountEntry {
  unsigned major = 0, minor = 0;
  std::string root;         // the folder of the file system that is mounted
  std::string mount_point;  // octal escapes (\040 for a space) decoded
  std::string source;       // the mounted device or share as the file system names it
};

std::vector<MountEntry> parse_mountinfo(std::string_view text);

// True for a whole disk backed by a device: not a partition, not a loop, RAM, zram, optical,
// device-mapper or software RAID device.
bool is_physical_disk(const platform::SystemRoots& roots, std::string_view name);

// The physical disks under block device major:minor: a partition gives its disk, a
// device-mapper or RAID device the disks of its members.
std::vector<std::string> disks_of_device(const platform::SystemRoots& roots, unsigned major, unsigned minor);

// Mounts from roots.proc/self/mountinfo on physical disks whose size can be read (statvfs).
std::vector<DriveSpace> collect_drives(const platform::SystemRoots& roots);

}  // namespace mardelion
