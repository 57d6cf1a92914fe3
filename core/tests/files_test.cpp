// Whole-file reads of files a user can put anything in place of.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fixture_tree.hpp"
#include "platform/files.hpp"

namespace mardelion {
namespace {

TEST(ReadBoundedFile, ReadsRegularFilesThroughLinksWithinTheLimit) {
  testing::FixtureTree tree;
  tree.write("entry", "contenu");
  tree.symlink("link", tree.path("entry").string());
  auto direct = platform::read_bounded_file(tree.path("entry"), 100);
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(*direct, "contenu");
  auto linked = platform::read_bounded_file(tree.path("link"), 100);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(*linked, "contenu");
  EXPECT_FALSE(platform::read_bounded_file(tree.path("entry"), 3).ok());
}

// A pipe with no writer would block a plain open for good; a folder or a device is no file.
TEST(ReadBoundedFile, RefusesWhatIsNotARegularFileAtOnce) {
  testing::FixtureTree tree;
  tree.fifo("pipe");
  tree.mkdir("folder");
  tree.symlink("link-to-pipe", tree.path("pipe").string());
  for (const std::string& path : {tree.path("pipe").string(), tree.path("folder").string(),
                                  tree.path("link-to-pipe").string(), std::string("/dev/zero")}) {
    auto read = platform::read_bounded_file(path, 1 << 20);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error(), path + " n'est pas un fichier ordinaire");
    // Nor has it a size to compare with an expected one.
    auto size = platform::file_size(path);
    ASSERT_FALSE(size.ok()) << path;
    EXPECT_EQ(size.error(), path + " n'est pas un fichier ordinaire");
  }
}

// How a copy running as root reads a file a user handed it: that user's own regular file, named
// without a link; nothing else is opened.
TEST(ReadFileOwnedBy, OnlyTheOwnersRegularFileNamedWithoutALink) {
  testing::FixtureTree tree;
  const auto entry = tree.write("entry", "contenu");
  const uid_t me = ::geteuid();
  auto read = platform::read_file_owned_by(entry, 100, me);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "contenu");
  const struct {
    std::filesystem::path path;
    uid_t owner;
    std::string error;
  } cases[] = {
      {tree.symlink("link", entry.string()), me, " est un lien symbolique : il n'est pas suivi"},
      {tree.fifo("pipe"), me, " n'est pas un fichier ordinaire"},
      {tree.mkdir("folder"), me, " n'est pas un fichier ordinaire"},
      {"/dev/zero", 0, " n'est pas un fichier ordinaire"},
      {entry, me + 1, " appartient à un autre utilisateur"},
  };
  for (const auto& c : cases) {
    auto refused = platform::read_file_owned_by(c.path, 100, c.owner);
    ASSERT_FALSE(refused.ok()) << c.path;
    EXPECT_EQ(refused.error(), c.path.string() + c.error);
  }
  EXPECT_FALSE(platform::read_file_owned_by(entry, 3, me).ok());
}

}  // namespace
}  // namespace mardelion
