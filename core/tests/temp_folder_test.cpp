// The private temporary folder and the whole-file writes into it, in throw-away TMPDIRs.

#include <fmt/format.h>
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
#include "fixture_tree.hpp"
#include "platform/file_reader.hpp"
#include "platform/temp_folder.hpp"

namespace mardelion {
namespace {

using testing::EnvOverride;

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempFolder, IsPrivate) {
  testing::FixtureTree tmp;
  EnvOverride tmpdir("TMPDIR", tmp.root().string());
  const auto folder = tmp.root() / fmt::format("mardelion-{}", ::getuid());
  auto made = platform::private_temp_folder();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, folder);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ::chmod(folder.c_str(), 0777);  // loosened by someone: tightened again
  ASSERT_TRUE(platform::private_temp_folder().ok());
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  std::filesystem::remove_all(folder);
  tmp.mkdir("elsewhere");
  tmp.symlink(folder.filename().string(), (tmp.root() / "elsewhere").string());  // a planted link
  EXPECT_FALSE(platform::private_temp_folder().ok());

  if (::geteuid() == 0) {
    std::filesystem::remove(folder);
    tmp.mkdir(folder.filename().string());
    ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);  // made by another user
    EXPECT_FALSE(platform::private_temp_folder().ok());
  }
}

TEST(TempFolder, WriteReplacesWholeAndLeavesNothingElse) {
  testing::FixtureTree tmp;
  EnvOverride tmpdir("TMPDIR", tmp.root().string());
  const auto folder = tmp.root() / fmt::format("mardelion-{}", ::getuid());

  auto first = platform::write_private_temp_file("liste.csv", std::string("a;b\r\n\0c", 7));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, folder / "liste.csv");
  EXPECT_EQ(platform::read_file(*first), std::string("a;b\r\n\0c", 7));
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second, shorter write replaces the file whole; no temporary file stays behind.
  ASSERT_TRUE(platform::write_private_temp_file("liste.csv", "x").ok());
  EXPECT_EQ(platform::read_file(*first), "x");
  ASSERT_TRUE(platform::write_private_temp_file("vide.md", "").ok());
  EXPECT_EQ(platform::read_file(folder / "vide.md"), "");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"liste.csv", "vide.md"}));

  // A link planted under the name is replaced; its target is not written through.
  const auto victim = tmp.write("autre/fichier", "intact");
  std::filesystem::create_symlink(victim, folder / "piege.csv");
  ASSERT_TRUE(platform::write_private_temp_file("piege.csv", "nouveau").ok());
  EXPECT_EQ(platform::read_file(victim), "intact");
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "piege.csv"));
  EXPECT_EQ(platform::read_file(folder / "piege.csv"), "nouveau");
}

TEST(TempFolder, RefusedNamesAndFailedWritesLeaveNoFile) {
  testing::FixtureTree tmp;
  EnvOverride tmpdir("TMPDIR", tmp.root().string());
  const auto folder = tmp.root() / fmt::format("mardelion-{}", ::getuid());
  for (const char* name : {"", ".", "..", "../evade.csv", "sous/dossier.csv"})
    EXPECT_FALSE(platform::write_private_temp_file(name, "x").ok()) << name;
  EXPECT_FALSE(std::filesystem::exists(tmp.root() / "evade.csv"));

  // A folder in the way: the rename fails, the folder stays, the temporary file goes.
  std::filesystem::create_directories(folder / "occupe.csv" / "dedans");
  auto blocked = platform::write_private_temp_file("occupe.csv", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  EXPECT_EQ(entries(folder), std::vector<std::string>{"occupe.csv"});

  // A write cut short by the file-size limit (in a child, so the limit stays there): the error
  // is reported and neither the file nor a partial temporary one is left.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto cut = platform::write_private_temp_file("grand.csv", std::string(1 << 20, 'x'));
    ::_exit(cut.ok() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entries(folder), std::vector<std::string>{"occupe.csv"});
}

}  // namespace
}  // namespace mardelion
