// The per-user temporary folder in the user's cache folder, the whole-file writes into it, and
// files written in a user's folder by an elevated copy, with that user's rights.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "env_override.hpp"
#include "file_size_limit.hpp"
#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "platform/file_reader.hpp"
#include "platform/files_as_user.hpp"
#include "platform/temp_folder.hpp"
#include "platform/user_account.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

uid_t owner_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// A cache folder of the test's own, and an empty TMPDIR that must stay unused. Root believes the
// cache folder its environment names only where it exists: it is made first for root.
fs::path cache_folder_in(const testing::FixtureTree& tree) {
  const fs::path cache = tree.path("cache");
  if (::geteuid() == 0) ::chmod(tree.mkdir("cache").c_str(), 0700);
  return cache;
}

struct CacheFolder {
  testing::FixtureTree tree;
  EnvOverride cache{"XDG_CACHE_HOME", cache_folder_in(tree).string()};
  EnvOverride tmpdir{"TMPDIR", tree.mkdir("shared-tmp").string()};
  fs::path folder = tree.path("cache/mardelion/tmp");
};

TEST(TempFolder, LiesInTheCacheFolderThatTheEnvironmentNames) {
  const struct {
    const char* cache;
    const char* home;
    const char* expected;  // null: no folder
  } cases[] = {
      {"/x/cache", "/home/u", "/x/cache/mardelion/tmp"},
      {nullptr, "/home/u", "/home/u/.cache/mardelion/tmp"},
      {"", "/home/u", "/home/u/.cache/mardelion/tmp"},
      {"relative/cache", "/home/u", "/home/u/.cache/mardelion/tmp"},
      {nullptr, "relative/home", nullptr},  // it would follow the working folder
      {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto folder = platform::temp_folder_in(c.cache, c.home);
    if (c.expected) EXPECT_EQ(folder, std::optional<fs::path>(c.expected)) << (c.cache ? c.cache : "(unset)");
    else EXPECT_FALSE(folder.has_value()) << (c.home ? c.home : "(unset)");
  }

  // An elevated copy's is the invoking user's, found from the account, not from root's environment.
  if (::geteuid() == 0) {
    EnvOverride invoker("PKEXEC_UID", "65534");
    EnvOverride cache("XDG_CACHE_HOME", "/root/.cache");
    const auto nobody = platform::user_account(65534);
    ASSERT_TRUE(nobody.has_value());
    auto folder = platform::user_temp_folder();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder->path, nobody->home / ".cache/mardelion/tmp");
    ASSERT_TRUE(folder->user.has_value());
    EXPECT_EQ(folder->user->uid, 65534u);
    EXPECT_TRUE(folder->private_folder);
  }
}

TEST(TempFolder, IsMadePrivateAndRefusedWhenALinkOrAnotherUsers) {
  CacheFolder cache;
  auto made = platform::private_temp_folder();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, cache.folder);
  for (const char* folder : {"cache", "cache/mardelion", "cache/mardelion/tmp"})
    EXPECT_EQ(mode_of(cache.tree.path(folder)), 0700u) << folder;
  EXPECT_TRUE(fs::is_empty(cache.tree.path("shared-tmp")));

  ::chmod(cache.folder.c_str(), 0777);  // loosened by someone: tightened again
  ASSERT_TRUE(platform::private_temp_folder().ok());
  EXPECT_EQ(mode_of(cache.folder), 0700u);

  fs::remove_all(cache.folder);
  cache.tree.mkdir("elsewhere");
  cache.tree.symlink("cache/mardelion/tmp", cache.tree.path("elsewhere").string());
  for (auto refused : {platform::private_temp_folder(), platform::write_private_temp_file("x.csv", "x")}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("n'est pas un dossier sûr"), std::string::npos) << refused.error();
  }
  EXPECT_TRUE(fs::is_empty(cache.tree.path("elsewhere")));

  if (::geteuid() == 0) {
    fs::remove(cache.folder);
    cache.tree.mkdir("cache/mardelion/tmp");
    ASSERT_EQ(::chown(cache.folder.c_str(), 4242, 4242), 0);
    auto refused = platform::write_private_temp_file("x.csv", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("appartient à un autre utilisateur"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::is_empty(cache.folder));
  }
}

// Another user who takes the old fixed name in the shared temporary folder first, as a folder
// or a link, no longer blocks anything.
TEST(TempFolder, ANameTakenInTheSharedTemporaryFolderBlocksNothing) {
  CacheFolder cache;
  const auto old_place = cache.tree.path(fmt::format("shared-tmp/mardelion-{}", ::getuid()));
  const std::vector<std::function<void()>> plants = {
      [&] {
        fs::create_directory(old_place);
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown(old_place.c_str(), 4242, 4242), 0);
        }
      },
      [&] { fs::create_symlink(cache.tree.mkdir("theirs"), old_place); },
  };
  for (const auto& plant : plants) {
    fs::remove_all(old_place);
    plant();
    auto written = platform::write_private_temp_file("rapport.md", "# Rapport");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, cache.folder / "rapport.md");
    EXPECT_EQ(platform::read_file(*written), "# Rapport");
    EXPECT_TRUE(platform::private_temp_folder().ok());
  }
}

TEST(TempFolder, WriteReplacesWholeAndLeavesNothingElse) {
  CacheFolder cache;
  const auto& folder = cache.folder;

  auto first = platform::write_private_temp_file("liste.csv", std::string("a;b\r\n\0c", 7));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, folder / "liste.csv");
  EXPECT_EQ(platform::read_file(*first), std::string("a;b\r\n\0c", 7));
  EXPECT_EQ(mode_of(*first), 0600u);

  // A second, shorter write replaces the file whole; no temporary file stays behind.
  ASSERT_TRUE(platform::write_private_temp_file("liste.csv", "x").ok());
  EXPECT_EQ(platform::read_file(*first), "x");
  ASSERT_TRUE(platform::write_private_temp_file("vide.md", "").ok());
  EXPECT_EQ(platform::read_file(folder / "vide.md"), "");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"liste.csv", "vide.md"}));

  // A link planted under the name is replaced; its target is not written through.
  const auto victim = cache.tree.write("autre/fichier", "intact");
  fs::create_symlink(victim, folder / "piege.csv");
  ASSERT_TRUE(platform::write_private_temp_file("piege.csv", "nouveau").ok());
  EXPECT_EQ(platform::read_file(victim), "intact");
  EXPECT_FALSE(fs::is_symlink(folder / "piege.csv"));
  EXPECT_EQ(platform::read_file(folder / "piege.csv"), "nouveau");
}

TEST(TempFolder, RefusedNamesAndFailedWritesLeaveNoFile) {
  CacheFolder cache;
  const auto& folder = cache.folder;
  for (const char* name : {"", ".", "..", "../evade.csv", "sous/dossier.csv"})
    EXPECT_FALSE(platform::write_private_temp_file(name, "x").ok()) << name;
  EXPECT_FALSE(fs::exists(cache.tree.path("cache/mardelion/evade.csv")));

  // A folder in the way: the rename fails, the folder stays, the temporary file goes.
  fs::create_directories(folder / "occupe.csv" / "dedans");
  auto blocked = platform::write_private_temp_file("occupe.csv", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  EXPECT_EQ(entries(folder), std::vector<std::string>{"occupe.csv"});

  // A write cut short by the file-size limit: the error is reported and neither the file nor a
  // partial temporary one is left.
  EXPECT_TRUE(testing::failed_under_file_size_limit(
      4096, [] { return platform::write_private_temp_file("grand.csv", std::string(1 << 20, 'x')).ok(); }));
  EXPECT_EQ(entries(folder), std::vector<std::string>{"occupe.csv"});

  // A file made and then given up leaves nothing either.
  {
    auto folder_spec = platform::user_temp_folder();
    ASSERT_TRUE(folder_spec.ok()) << folder_spec.error();
    auto dropped = platform::create_user_file(*folder_spec, "abandon.dmp", 0600);
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    EXPECT_EQ(entries(folder).size(), 2u);
  }
  EXPECT_EQ(entries(folder), std::vector<std::string>{"occupe.csv"});
}

// A file's own name may take the 255 bytes a name has: the temporary name beside it stays short
// (a memory dump of a process with a long name is such a file).
TEST(TempFolder, ANameOfTheLongestLengthIsWritten) {
  CacheFolder cache;
  const std::string name = std::string(251, 'n') + ".dmp";
  ASSERT_EQ(name.size(), 255u);
  auto written = platform::write_private_temp_file(name, "contenu");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(platform::read_file(cache.folder / name), "contenu");
  EXPECT_EQ(entries(cache.folder), std::vector<std::string>{name});
}

// The user's side made the file, then its answer was lost: the child was killed once it had
// handed the descriptors, or the reply came malformed. The file it made is removed all the same.
TEST(UserFiles, AFileWhoseAnswerWasLostIsRemoved) {
  CacheFolder cache;
  auto folder = platform::user_temp_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  const platform::UserWorkRunner killed = [](const auto& user, const auto& work) -> Result<platform::UserWorkOutcome> {
    (void)platform::run_as_user(user, work);
    return error("l'opération en tant que quelqu'un a été interrompue");
  };
  const platform::UserWorkRunner malformed = [](const auto& user, const auto& work) -> Result<platform::UserWorkOutcome> {
    auto outcome = platform::run_as_user(user, work);
    if (outcome) outcome->bytes.clear();
    return outcome;
  };
  const platform::UserWorkRunner one_fd = [](const auto& user, const auto& work) -> Result<platform::UserWorkOutcome> {
    auto outcome = platform::run_as_user(user, work);
    if (outcome) outcome->fds.pop_back();
    return outcome;
  };
  for (const auto& [what, run] : {std::pair{"killed", killed}, std::pair{"malformed", malformed}, std::pair{"one descriptor", one_fd}}) {
    auto created = platform::create_user_file(*folder, "perdu.dmp", 0600, run);
    EXPECT_FALSE(created.ok()) << what;
    EXPECT_TRUE(fs::is_empty(cache.folder)) << what << ": " << fmt::format("{}", fmt::join(entries(cache.folder), ", "));
  }
}

// Root writing into a folder of the ordinary account, as an elevated copy does: links the user
// planted there (to a file only root may touch, to a missing file in a folder only root may
// write) lead nowhere, and what is written is the user's.
TEST(UserFiles, AnElevatedCopyWritesTheUsersFilesAsTheUserThroughNoLink) {
  if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
  const auto account = testing::ordinary_account();
  const auto user = platform::user_account(account->uid);
  ASSERT_TRUE(user.has_value());
  testing::FixtureTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  tree.write("secret", "root only");
  ASSERT_EQ(::chmod(tree.path("secret").c_str(), 0600), 0);
  tree.mkdir("rootonly");
  ASSERT_EQ(::chmod(tree.path("rootonly").c_str(), 0700), 0);
  tree.mkdir("home");
  ASSERT_EQ(::chown(tree.path("home").c_str(), account->uid, account->gid), 0);

  const struct {
    platform::UserFolder folder;
    const char* made;  // the folder, made by the user
  } cases[] = {
      {{tree.path("home/.cache/mardelion/tmp"), user, true}, "home/.cache/mardelion/tmp"},
      {{tree.path("home/captures/neuves"), user, false}, "home/captures/neuves"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::make_user_folder(c.folder).ok()) << c.made;
    const fs::path folder = tree.path(c.made);
    EXPECT_EQ(owner_of(folder), account->uid) << c.made;
    for (const auto& [name, target] : {std::pair{"lien.csv", tree.path("secret")},
                                       std::pair{"pendant.png", tree.path("rootonly/nouveau")}}) {
      ASSERT_EQ(::symlink(target.c_str(), (folder / name).c_str()), 0);
      ASSERT_EQ(::lchown((folder / name).c_str(), account->uid, account->gid), 0);
      auto written = platform::write_user_file(c.folder, name, "contenu", 0600);
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(*written, folder / name);
      EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
      EXPECT_EQ(owner_of(folder / name), account->uid) << name;
      EXPECT_EQ(platform::read_file(folder / name), "contenu");
    }
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"lien.csv", "pendant.png"})) << c.made;
  }
  EXPECT_EQ(platform::read_file(tree.path("secret")), "root only");
  EXPECT_EQ(owner_of(tree.path("secret")), 0u);
  EXPECT_EQ(mode_of(tree.path("secret")), 0600u);
  EXPECT_TRUE(fs::is_empty(tree.path("rootonly")));

  // The private folder planted by the user as a link elsewhere is refused, also to root.
  fs::remove_all(tree.path("home/.cache/mardelion/tmp"));
  ASSERT_EQ(::symlink(tree.path("rootonly").c_str(), tree.path("home/.cache/mardelion/tmp").c_str()), 0);
  EXPECT_FALSE(platform::write_user_file(cases[0].folder, "x.csv", "x", 0600).ok());
  EXPECT_TRUE(fs::is_empty(tree.path("rootonly")));
}

}  // namespace
}  // namespace mardelion
