// Whole-file reads of files a user can put anything in place of.

#include <gtest/gtest.h>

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
  for (const std::string path : {tree.path("pipe").string(), tree.path("folder").string(),
                                 tree.path("link-to-pipe").string(), std::string("/dev/zero")}) {
    auto read = platform::read_bounded_file(path, 1 << 20);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_NE(read.error().find("n'est pas un fichier ordinaire"), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace mardelion
