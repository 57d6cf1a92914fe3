#include "actions/file_locks.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "actions_spawned_child.hpp"
#include "fixture_tree.hpp"
#include "platform/clock.hpp"

namespace mardelion::testing {
namespace {

using platform::FileIdentity;

FileIdentity identity(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return FileIdentity{major(info.st_dev), minor(info.st_dev), info.st_ino, false};
}

std::string device_text(const FileIdentity& f) { return fmt::format("{:02x}:{:02x}", f.major, f.minor); }

TEST(FileLockParsing, MapsLinesMatchOnDeviceAndInode) {
  const FileIdentity file{0x103, 2, 123456};
  struct Case {
    const char* line;
    bool match;
  } cases[] = {
      {"7f00-7f10 r--p 00000000 103:02 123456                     /data/lib.so", true},
      {"7f00-7f10 r--p 00000000 103:02 123456", true},  // no path shown
      {"7f00-7f10 r--p 00000000 103:03 123456                     /data/lib.so", false},  // other device
      {"7f00-7f10 r--p 00000000 103:02 1234567                    /data/lib.so", false},
      {"7f00-7f10 rw-p 00000000 00:00 0 ", false},
      {"garbage", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(maps_line_is(c.line, file), c.match) << c.line;
  EXPECT_TRUE(maps_include("7f00-7f10 rw-p 00000000 00:00 0\n7f20-7f30 r-xp 00001000 103:02 123456 /x\n", file));
}

TEST(FileLockParsing, LockTableHoldersWithoutWaitersOrHiddenOwners) {
  const FileIdentity file{8, 1, 5678};
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF\n"
      "1: -> POSIX  ADVISORY  WRITE 999 08:01:5678 0 EOF\n"  // waits, holds nothing
      "2: FLOCK  ADVISORY  WRITE 77 08:01:5678 0 EOF\n"
      "3: OFDLCK ADVISORY  READ  -1 08:01:5678 0 EOF\n"  // no owning process
      "4: FLOCK  ADVISORY  WRITE 88 08:02:5678 0 EOF\n"  // same inode, other device
      "5: LEASE  ACTIVE    READ  91 08:01:5678 0 EOF\n"
      "6: broken\n";
  EXPECT_EQ(lock_holders(locks, file), (std::vector<uint32_t>{1234, 77, 91}));
}

// A /proc laid out as the lookup reads it, with processes that hold a real file in each way.
struct LookupTree {
  FixtureTree tree;
  std::filesystem::path target = tree.write("fichier.txt", "contenu");
  FileIdentity id = identity(target);

  void process(uint32_t pid, const std::string& comm) {
    const std::string dir = "proc/" + std::to_string(pid);
    tree.write(dir + "/comm", comm + "\n");
    tree.write(dir + "/stat", fmt::format("{} ({}) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 {} 0 0", pid, comm, 500 * platform::clock_ticks_per_second()));
    tree.mkdir(dir + "/fd");
    tree.write(dir + "/maps", "7f00-7f10 rw-p 00000000 00:00 0\n");
  }
  platform::SystemRoots roots() const { return {tree.path("proc"), tree.path("sys")}; }
};

TEST(FileLockLookup, FindsHoldersByOpenFileMappingAndLockAndCountsUnreadableOnes) {
  LookupTree t;
  t.process(100, "holder");
  t.tree.symlink("proc/100/fd/0", "/dev/null");
  t.tree.symlink("proc/100/fd/3", t.target.string());
  t.tree.symlink("proc/100/exe", "/usr/bin/holder-program");  // the short name is its beginning
  t.process(200, "mapper");
  t.tree.write("proc/200/maps", fmt::format("7f00-7f10 r--p 00000000 {} {} {}\n", device_text(t.id), t.id.inode, t.target.string()));
  t.process(300, "secret");
  t.tree.remove("proc/300/fd");
  t.tree.write("proc/300/fd", "");  // a fd folder that cannot be listed
  t.process(400, "locker");
  t.process(450, "gestionnaire-de");  // another user's: its image is closed, its arguments are not
  // A blank in a folder cuts nothing; a path in the arguments that begins with the name is no name.
  const std::string holder_args = "/opt/Mon Appli/gestionnaire-de-synchronisation --etat=/var/lib/gestionnaire-de-synchronisation/etat";
  t.tree.write("proc/450/cmdline", holder_args + std::string("\0", 1));
  t.process(700, "bystander");
  t.tree.symlink("proc/700/fd/1", "/dev/null");
  t.tree.write("proc/locks", fmt::format("1: FLOCK  ADVISORY  WRITE 400 {}:{} 0 EOF\n"
                                         "2: FLOCK  ADVISORY  WRITE 500 {}:{} 0 EOF\n"  // no such process
                                         "2: -> FLOCK  ADVISORY  WRITE 700 {}:{} 0 EOF\n"
                                         "3: POSIX  ADVISORY  READ 450 {}:{} 0 EOF\n",
                                         device_text(t.id), t.id.inode, device_text(t.id), t.id.inode,
                                         device_text(t.id), t.id.inode, device_text(t.id), t.id.inode));

  auto answer = who_locks_file(t.target.string(), t.roots());
  ASSERT_TRUE(answer) << answer.error();
  const FileLockAnswer expected{
      {{100, "holder-program", 500}, {200, "mapper", 500}, {400, "locker", 500}, {450, "gestionnaire-de-synchronisation", 500}},
      1};
  EXPECT_EQ(*answer, expected);

  // Through a link to the file: the same file, the same holders.
  const auto link = t.tree.symlink("lien", t.target.string());
  auto through_link = who_locks_file(link.string(), t.roots());
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link->holders.size(), 4u);
}

TEST(FileLockLookup, PathsThatAreNoFile) {
  LookupTree t;
  const auto folder = t.tree.mkdir("dossier");
  auto answer = who_locks_file(folder.string(), t.roots());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "indiquez un fichier, pas un dossier");

  for (const std::string& path : {t.tree.path("absent").string(), std::string()}) {
    answer = who_locks_file(path, t.roots());
    ASSERT_FALSE(answer) << path;
    EXPECT_TRUE(answer.error().ends_with(" (os error 2)")) << answer.error();
  }

  // A file no process holds: an empty list, not an error.
  answer = who_locks_file(t.target.string(), t.roots());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->holders.empty());
  EXPECT_EQ(answer->unexamined, 0u);
}

bool holds(const FileLockAnswer& answer, pid_t pid, std::string_view name) {
  return std::any_of(answer.holders.begin(), answer.holders.end(), [&](const FileHolder& h) {
    return h.pid == static_cast<uint32_t>(pid) && h.name == name && h.started_secs.has_value();
  });
}

TEST(FileLockLookupLive, ChildrenHoldingOpenMappingAndLocking) {
  FixtureTree tree;
  const auto file = tree.write("tenu.txt", "x");
  const auto mapped = tree.path("dormeur");
  std::filesystem::copy_file("/usr/bin/sleep", mapped);
  std::filesystem::permissions(mapped, std::filesystem::perms::owner_all);
  const auto locked = tree.write("verrou.txt", "x");

  // The shells exec their programs, so each PID ends up running the named program.
  OwnedProcess opener = spawn_shell("exec 3<'" + file.string() + "'; exec sleep 60");
  OwnedProcess mapper = spawn_shell("exec '" + mapped.string() + "' 60");
  // flock runs sleep as its own child, which outlives the kill of flock: off the test's output,
  // so that it cannot keep the test runner waiting for the end of that output.
  OwnedProcess locker = spawn_shell("exec flock -x '" + locked.string() + "' sleep 60 </dev/null >/dev/null 2>&1");

  // This process holds it too, looked at through its own descriptors.
  const int own = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);

  FileLockAnswer answer;
  ASSERT_TRUE(eventually([&] {
    auto found = who_locks_file(file.string());
    if (found) answer = *found;
    return found && holds(answer, opener.pid(), "sleep");
  })) << "open file not found";
  ::close(own);
  EXPECT_TRUE(std::any_of(answer.holders.begin(), answer.holders.end(),
                          [](const FileHolder& h) { return h.pid == static_cast<uint32_t>(::getpid()); }));
  ASSERT_TRUE(eventually([&] {
    auto found = who_locks_file(mapped.string());
    if (found) answer = *found;
    return found && holds(answer, mapper.pid(), "dormeur");
  })) << "mapping not found";
  ASSERT_TRUE(eventually([&] {
    auto found = who_locks_file(locked.string());
    if (found) answer = *found;
    return found && holds(answer, locker.pid(), "flock");
  })) << "lock holder not found";
}

}  // namespace
}  // namespace mardelion::testing
