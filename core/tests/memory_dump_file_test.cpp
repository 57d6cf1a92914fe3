// Where an elevated copy writes a memory dump: the invoking user's temporary folder, as a file
// of that user's, never through a link planted there. The user's folder is the one its account
// entry names: ctest runs this case where that entry names a home of the test's own
// (scripts/with_own_home.sh).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "actions/memory_dump.hpp"
#include "actions_spawned_child.hpp"
#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "platform/files_as_user.hpp"
#include "platform/temp_folder.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;

TEST(MemoryDumpFile, AnElevatedCopyWritesTheUsersFileThroughNoLink) {
  if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
  MARDELION_NEEDS_OWN_HOMES();
  const auto account = testing::ordinary_account();
  testing::EnvOverride invoker("PKEXEC_UID", std::to_string(account->uid));
  auto folder = platform::user_temp_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  ASSERT_EQ(folder->path, fs::path(account->home) / ".cache/mardelion/tmp");
  ASSERT_TRUE(platform::make_user_folder(*folder).ok());

  testing::FixtureTree tree;
  tree.write("secret", "root only");
  ASSERT_EQ(::chmod(tree.path("secret").c_str(), 0600), 0);
  testing::OwnedProcess child = testing::spawn_shell("exec sleep 300");
  ASSERT_TRUE(testing::eventually([&] { return testing::process_state(child.pid()) == 'S'; }));

  // The user plants links under every name the dump may take in the next seconds.
  const auto pid = static_cast<uint32_t>(child.pid());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<fs::path> planted;
  for (int64_t second = now; second < now + 30; ++second) {
    planted.push_back(folder->path / dump_file_name("sleep", pid, second));
    ASSERT_EQ(::symlink(tree.path("secret").c_str(), planted.back().c_str()), 0);
    ASSERT_EQ(::lchown(planted.back().c_str(), account->uid, account->gid), 0);
  }

  const auto dumped = write_memory_dump(ProcessTarget{pid, std::nullopt}, "sleep");
  std::ifstream secret(tree.path("secret"));
  std::string kept((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>());
  struct stat info {};
  const bool secret_seen = ::stat(tree.path("secret").c_str(), &info) == 0;
  std::error_code ignored;
  for (const auto& link : planted)
    if (fs::is_symlink(link, ignored)) fs::remove(link, ignored);

  ASSERT_TRUE(dumped.ok()) << dumped.error();
  const fs::path file(*dumped);
  EXPECT_EQ(file.parent_path(), folder->path);
  struct stat written {};
  EXPECT_EQ(::lstat(file.c_str(), &written), 0);
  EXPECT_TRUE(S_ISREG(written.st_mode));
  EXPECT_EQ(written.st_uid, account->uid);
  EXPECT_EQ(written.st_mode & 0777, 0600u);
  EXPECT_GT(written.st_size, 0);
  fs::remove(file, ignored);

  EXPECT_EQ(kept, "root only");
  ASSERT_TRUE(secret_seen);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace mardelion
