// Disks and drives on fake /proc and /sys trees: which block devices are physical disks, which
// mounts lie on them, and the activity and transfer rates from /proc/diskstats.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "platform/file_reader.hpp"
#include "system/disks.hpp"
#include "system/drives.hpp"

using namespace mardelion;
using mardelion::testing::FixtureTree;

namespace {

// sda (partitions sda1, sda2), sdb (whole-disk file system), nvme0n1 with an LVM volume
// dm-0 on nvme0n1p1, a loop device, a zram device and an optical drive.
struct FakeStorage {
  // Builds the fixture tree once per test, and each test gets a fresh one. Its device numbers
  // follow the usual Linux major numbers, so the cases below can name them directly.
  FakeStorage() {
    roots.proc = tree.path("proc");
    roots.sys = tree.path("sys");
    disk("sda", "8:0", {{"sda1", "8:1"}, {"sda2", "8:2"}});
    disk("sdb", "8:16", {});
    disk("nvme0n1", "259:0", {{"nvme0n1p1", "259:1"}});
    virtual_device("dm-0", "253:0");
    // The slave link is the only tie from the logical volume to a physical disk: it goes through
    // the partition nvme0n1p1 to its parent nvme0n1.
    tree.symlink("sys/block/dm-0/slaves/nvme0n1p1", "../../nvme0n1/nvme0n1p1");
    virtual_device("loop0", "7:0");
    virtual_device("zram0", "252:0");
    disk("sr0", "11:0", {});
  }
  // A disk gets a `device` link to a hardware directory and a `partition` file in each partition's
  // directory. The `sys/dev/block/major:minor` links let a device number found in a mount table
  // lead back to its block entry.
  void disk(const std::string& name, const std::string& dev, std::vector<std::pair<std::string, std::string>> parts) {
    tree.mkdir("sys/devices/hw/" + name);
    tree.symlink("sys/block/" + name + "/device", "../../devices/hw/" + name);
    tree.symlink("sys/class/block/" + name, "../../block/" + name);
    tree.symlink("sys/dev/block/" + dev, "../../block/" + name);
    for (const auto& [part, part_dev] : parts) {
      tree.write("sys/block/" + name + "/" + part + "/partition", "1\n");
      tree.symlink("sys/class/block/" + part, "../../block/" + name + "/" + part);
      tree.symlink("sys/dev/block/" + part_dev, "../../block/" + name + "/" + part);
    }
  }
  // A virtual device has no `device` link, only an empty `slaves` directory unless a test adds
  // members.
  void virtual_device(const std::string& name, const std::string& dev) {
    tree.mkdir("sys/block/" + name + "/slaves");
    tree.symlink("sys/class/block/" + name, "../../block/" + name);
    tree.symlink("sys/dev/block/" + dev, "../../block/" + name);
  }
  // Only sda's counters vary, in the standard diskstats fields: sectors read (3rd after the name),
  // sectors written (7th) and milliseconds spent doing I/O (10th). The partition line sda1 lets
  // the tests check that partitions are not counted as disks.
  void diskstats(uint64_t sda_read, uint64_t sda_written, uint64_t sda_busy_ms) {
    tree.write("proc/diskstats", fmt::format("   7       0 loop0 9 0 900 0 0 0 0 0 0 90 0 0 0 0 0 0 0\n"
                                             "   8       0 sda 10 0 {} 5 20 0 {} 5 0 {} 10 0 0 0 0 0 0\n"
                                             "   8       1 sda1 1 0 100 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
                                             "   8      16 sdb 1 0 10 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
                                             " 259       0 nvme0n1 1 0 10 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
                                             " 253       0 dm-0 1 0 10 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
                                             " 252       0 zram0 1 0 10 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
                                             "  11       0 sr0 1 0 10 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n",
                                             sda_read, sda_written, sda_busy_ms));
  }
  FixtureTree tree;
  platform::SystemRoots roots;
};

}  // namespace

TEST(Drives, PhysicalDisksBehindEachBlockDevice) {
  FakeStorage s;
  struct Case {
    unsigned major, minor;
    std::vector<std::string> disks;
  } cases[] = {
      {8, 2, {"sda"}},      // a partition gives its disk
      {8, 16, {"sdb"}},     // a whole disk itself
      {253, 0, {"nvme0n1"}},  // a logical volume gives the disks of its members
      {7, 0, {}},           // loop
      {252, 0, {}},         // zram
      {11, 0, {}},          // optical
      {9, 9, {}},           // unknown device
  };
  // The device number is streamed so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(disks_of_device(s.roots, c.major, c.minor), c.disks) << c.major << ":" << c.minor;
}

TEST(Drives, OneDrivePerFileSystemOnAPhysicalDisk) {
  FakeStorage s;
  const std::string here = s.tree.root().string();
  const std::string spaced = s.tree.mkdir("mnt point").string();
  // The mount point field escapes a space as \040, and the expected `spaced` shows it decoded.
  // sdb's mount point does not exist, so its size cannot be read.
  s.tree.write("proc/self/mountinfo",
               fmt::format("20 1 8:2 /var/lib {0}/bind rw - ext4 /dev/sda2 rw\n"  // bind mount seen first
                           "21 1 8:2 / {0} rw - ext4 /dev/sda2 rw\n"
                           "22 21 0:21 / /proc rw - proc proc rw\n"
                           "23 21 7:0 / {0} ro - squashfs /dev/loop0 ro\n"
                           "24 21 253:0 / {1} rw - xfs /dev/mapper/vg-home rw\n"
                           "25 21 8:16 / /nonexistent/path rw - ext4 /dev/sdb rw\n",
                           here, fmt::format("{}/mnt\\040point", here)));
  const auto drives = collect_drives(s.roots);
  ASSERT_EQ(drives.size(), 2u) << "bind mount counted once, proc and loop left out, unreadable size left out";
  EXPECT_EQ(drives[0].mount_point, here);
  EXPECT_EQ(drives[0].disks, std::vector<std::string>{"sda"});
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(here.c_str(), &fs), 0);
  // The size comes from statvfs on the real directory: blocks times fragment size.
  EXPECT_EQ(drives[0].total, uint64_t(fs.f_blocks) * fs.f_frsize);
  EXPECT_EQ(drives[1].mount_point, spaced);
  EXPECT_EQ(drives[1].disks, std::vector<std::string>{"nvme0n1"});
}

// A real node in /dev is needed because its device number is what the source path resolves to. The
// fixture then links that number to a made-up disk, sdz.
TEST(Drives, AnonymousDeviceNumberFollowsTheSourceDevice) {
  // btrfs shows 0:N in the mount table; the block device named as the source tells the disk.
  std::string device;
  struct stat st {};
  std::error_code ec;
  // The error_code form keeps an unreadable /dev from throwing: the loop ends and the test skips.
  for (const auto& e : std::filesystem::directory_iterator("/dev", ec))
    if (::stat(e.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      device = e.path().string();
      break;
    }
  if (device.empty()) GTEST_SKIP() << "no block device on this machine";
  FakeStorage s;
  const std::string number = fmt::format("{}:{}", major(st.st_rdev), minor(st.st_rdev));
  s.tree.remove("sys/dev/block/" + number);  // the fixture may use that number already
  s.disk("sdz", number, {});
  const std::string here = s.tree.root().string();
  s.tree.write("proc/self/mountinfo",
               fmt::format("30 1 0:41 / {} rw,relatime shared:1 master:2 - btrfs {} rw,subvol=/\n"
                           "31 1 0:42 / /tmp rw - tmpfs tmpfs rw\n",
                           here, device));
  // The parser keeps every line, tmpfs included, and leaving non-disk mounts out is
  // `collect_drives`' work.
  const auto mounts = parse_mountinfo(*platform::read_file(s.roots.proc / "self/mountinfo"));
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].source, device);
  const auto drives = collect_drives(s.roots);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].disks, std::vector<std::string>{"sdz"});
}

TEST(Disks, ActivityAndRatesOfPhysicalDisksOnly) {
  FakeStorage s;
  const std::vector<DriveSpace> drives = {
      {"/", {"sda"}, 500, 100}, {"/boot", {"sda"}, 50, 10}, {"/home", {"nvme0n1"}, 1000, 900}};
  s.diskstats(1000, 2000, 100);
  DiskSampler sampler;
  auto disks = sample_disks(sampler, s.roots, drives, 1.0);
  ASSERT_EQ(disks.size(), 3u) << "loop, zram, device-mapper, optical and partitions are not disks";
  // Disks come sorted by name. Each name lists the mount points of the drives on it, and each
  // total and free is the sum over those drives: sda 500 + 50 = 550 and 100 + 10 = 110. sdb has no
  // drive, so its size is 0.
  EXPECT_EQ(disks[0].name, "Disque nvme0n1 /home");
  EXPECT_EQ(disks[1].name, "Disque sda / /boot");
  EXPECT_EQ(disks[1].total, 550u);
  EXPECT_EQ(disks[1].free, 110u);
  EXPECT_EQ(disks[1].read, 0.0) << "first reading";
  EXPECT_EQ(disks[2].name, "Disque sdb");
  EXPECT_EQ(disks[2].total, 0u);

  s.diskstats(1000 + 4096, 2000 + 2048, 100 + 1000);  // over 2 s: busy 1 s of 2
  disks = sample_disks(sampler, s.roots, drives, 2.0);
  // 4096 sectors of 512 bytes over 2 s is 1048576 bytes per second. The busy time rose by 1000 ms
  // of 2000 ms, giving 50 %.
  EXPECT_DOUBLE_EQ(disks[1].read, 4096.0 * 512 / 2);
  EXPECT_DOUBLE_EQ(disks[1].write, 2048.0 * 512 / 2);
  EXPECT_FLOAT_EQ(disks[1].active, 50.0f);

  // The read counter fell below its last value and gives 0 rather than a negative rate, and the
  // written counter is unchanged. The busy time rose by 8000 ms in 1 s, which is capped at 100 %.
  s.diskstats(0, 2000 + 2048, 100 + 9000);  // read counter went back; busy beyond the time: 100 %
  disks = sample_disks(sampler, s.roots, drives, 1.0);
  EXPECT_EQ(disks[1].read, 0.0);
  EXPECT_EQ(disks[1].write, 0.0);
  EXPECT_FLOAT_EQ(disks[1].active, 100.0f);
}
