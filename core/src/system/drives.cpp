/*
 * Finds the physical disks under each mounted file system and reads that file system's size.
 * collect_drives parses /proc/self/mountinfo and resolves each mount's device number to a block
 * name through /sys/dev/block. disks_of_device then walks that name through partitions and slave
 * devices down to whole disks, which is_physical_disk filters. A device number is handled once.
 * Mounts of a file system's own root are moved first, so one of those mounts is the one kept.
 */
#include "system/drives.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/file_reader.hpp"
#include "text/fields.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

// Decodes a backslash followed by exactly three octal digits, with the first digit 0–3 so the
// value fits in a byte. For example, \040 becomes 32, a space. Any other backslash, including one
// with fewer than three digits after it, is copied unchanged.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      // For example, \134 gives 1×64 + 3×8 + 4 = 92, a backslash.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Does not follow a final symlink, so a link counts as present even when its target is gone.
bool entry_exists(const std::filesystem::path& p) {
  return ::faccessat(AT_FDCWD, p.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// Returns the last component of the link's target and, if asked, the folder just above it. An
// unreadable link gives an empty name and leaves `parent` untouched.
std::string link_name(const std::filesystem::path& link, std::string* parent = nullptr) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(link, ec);
  if (ec) return {};
  if (parent) *parent = target.parent_path().filename().string();
  return target.filename().string();
}

// A partition climbs to its parent disk, the folder its /sys/class/block link points into. A
// device with slaves descends into each of them. A device with no slaves is kept if it is physical
// and not yet listed. Depths past 8 stop, so a cycle of links cannot recurse forever.
void collect_disks(const platform::SystemRoots& roots, const std::string& name, int depth,
                   std::vector<std::string>& out) {
  if (name.empty() || depth > 8) return;
  const auto dir = roots.sys / "class/block" / name;
  if (entry_exists(dir / "partition")) {
    std::string parent;
    link_name(dir, &parent);
    collect_disks(roots, parent, depth + 1, out);
    return;
  }
  std::error_code ec;
  bool has_members = false;
  for (const auto& member : std::filesystem::directory_iterator(dir / "slaves", ec)) {
    has_members = true;
    collect_disks(roots, member.path().filename().string(), depth + 1, out);
  }
  if (!has_members && is_physical_disk(roots, name) && std::find(out.begin(), out.end(), name) == out.end())
    out.push_back(name);
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::string_view line;
  while (text::next_line(text, line)) {
    // id parent major:minor root mount-point ...
    std::string_view f[5];
    for (auto& w : f) text::next_field(line, w);
    // A line needs a mount point, and a device field made of two unsigned numbers around a colon.
    if (f[4].empty()) continue;
    const size_t colon = f[2].find(':');
    if (colon == std::string_view::npos) continue;
    MountEntry m;
    const std::string_view ma = f[2].substr(0, colon), mi = f[2].substr(colon + 1);
    if (std::from_chars(ma.data(), ma.data() + ma.size(), m.major).ec != std::errc() ||
        std::from_chars(mi.data(), mi.data() + mi.size(), m.minor).ec != std::errc())
      continue;
    m.root = unescape(f[3]);
    m.mount_point = unescape(f[4]);
    // Optional fields end at " - ", followed by the file system type and the source.
    if (const size_t dash = line.find(" - "); dash != std::string_view::npos) {
      std::string_view rest = line.substr(dash + 3);
      const size_t type_end = rest.find(' ');
      if (type_end != std::string_view::npos) {
        rest.remove_prefix(type_end + 1);
        // The source is the field after the file system type. It stays empty when the separator or
        // the type is missing.
        m.source = unescape(rest.substr(0, rest.find(' ')));
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The name prefix is checked first, without touching /sys. A name that passes must also have a
// device entry under /sys/block.
bool is_physical_disk(const platform::SystemRoots& roots, std::string_view name) {
  for (std::string_view virtual_prefix : {"loop", "ram", "zram", "dm-", "md", "sr", "nbd"})
    if (name.substr(0, virtual_prefix.size()) == virtual_prefix) return false;
  // Only whole disks appear in /sys/block; a real one has a device behind it.
  return !name.empty() && entry_exists(roots.sys / "block" / std::string(name) / "device");
}

std::vector<std::string> disks_of_device(const platform::SystemRoots& roots, unsigned major, unsigned minor) {
  std::vector<std::string> out;
  // A missing link gives an empty name. collect_disks returns on it at once, so the list stays
  // empty.
  const std::string name = link_name(roots.sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
  collect_disks(roots, name, 0, out);
  return out;
}

std::vector<DriveSpace> collect_drives(const platform::SystemRoots& roots) {
  std::vector<DriveSpace> out;
  auto text = platform::read_file(roots.proc / "self/mountinfo");
  if (!text) return out;
  auto mounts = parse_mountinfo(*text);
  // Prefer the mount of a file system's own root over bind mounts of its sub-folders.
  std::stable_partition(mounts.begin(), mounts.end(), [](const MountEntry& m) { return m.root == "/"; });
  // Device numbers already handled, whether or not they produced an entry.
  std::vector<std::pair<unsigned, unsigned>> seen;
  for (const MountEntry& m : mounts) {
    auto id = std::make_pair(m.major, m.minor);
    if (m.major == 0) {
      // Some file systems (btrfs) show an anonymous device number; their source still names
      // the block device. Others (proc, tmpfs, overlay, network shares) have none.
      struct stat st {};
      if (m.source.rfind("/dev/", 0) != 0 || ::stat(m.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
      id = std::make_pair(unsigned(major(st.st_rdev)), unsigned(minor(st.st_rdev)));
    }
    // The number is recorded before its disks or statvfs are checked, so a later mount of the same
    // device is skipped even when this one gave no entry.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    auto disks = disks_of_device(roots, id.first, id.second);
    if (disks.empty()) continue;
    struct statvfs fs {};
    if (::statvfs(m.mount_point.c_str(), &fs) != 0) continue;  // e.g. a card reader without a card
    DriveSpace d;
    d.mount_point = make_valid_utf8(m.mount_point);
    d.disks = std::move(disks);
    // Size is block count times fragment size. For example, 1000000 blocks of 4096 bytes give
    // 4096000000 bytes.
    d.total = uint64_t(fs.f_blocks) * fs.f_frsize;
    d.free = uint64_t(fs.f_bfree) * fs.f_frsize;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace mardelion
