// Whole-file reads of files a user can put anything in place of.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// The one writer: a fresh temporary name (short whatever the final name, never an earlier
// "<name>.tmp", which stays as it was), exactly the mode asked for, nothing left beside the file.
TEST(WriteFileReplacing, WritesUnderAFreshShortNameAndLeavesNothingElse) {
  testing::FixtureTree tree;
  tree.write("dossier/entree.desktop.tmp", "d'un autre");
  const std::string longest = std::string(247, 'e') + ".desktop";
  ASSERT_EQ(longest.size(), 255u);
  for (const std::string& name : {std::string("entree.desktop"), longest}) {
    const auto path = tree.path("dossier") / name;
    const Status written = platform::write_file_replacing(path, "[Desktop Entry]\n", 0644);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(tree.read("dossier/" + name), "[Desktop Entry]\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }
  EXPECT_EQ(tree.read("dossier/entree.desktop.tmp"), "d'un autre");
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tree.path("dossier"))) ++count;
  EXPECT_EQ(count, 3u);
}

// Run as root, the writer writes only in a folder of root's that no one else may write: in
// another's folder, or one open to a group or to all, what it checked could be swapped.
TEST(WriteFileReplacing, AsRootOnlyInARootOnlyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "writing as root into other users' folders needs root";
  testing::FixtureTree tree;
  const struct {
    const char* folder;
    uid_t owner;
    mode_t mode;
    bool written;
  } cases[] = {
      {"systeme", 0, 0755, true},
      {"prive", 0, 0700, true},
      {"ouvert-groupe", 0, 0775, false},
      {"ouvert", 0, 0777, false},
      {"collant", 0, 01777, false},
      {"utilisateur", 65534, 0755, false},
  };
  for (const auto& c : cases) {
    tree.mkdir(c.folder);
    ASSERT_EQ(::chown(tree.path(c.folder).c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(tree.path(c.folder).c_str(), c.mode), 0);
    const Status written = platform::write_file_replacing(tree.path(c.folder) / "f", "x", 0644);
    EXPECT_EQ(written.ok(), c.written) << c.folder;
    EXPECT_EQ(std::filesystem::exists(tree.path(c.folder) / "f"), c.written) << c.folder;
    if (!c.written) {
      EXPECT_NE(written.error().find("n'est pas réservé à l'administrateur"), std::string::npos) << written.error();
    }
  }
}

// Run as root, the way to the folder is walked from "/" without following links: every folder on
// it root's, writable by root alone or sticky (others may add entries there, never swap root's);
// missing folders are made the same way, never through a link or in another's folder.
TEST(WriteFileReplacing, AsRootTheWholeWayIsRootsAndHasNoLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "writing as root into other users' folders needs root";
  const struct {
    const char* what;
    std::function<void(const testing::FixtureTree&)> plant;
    const char* written;  // where the file goes
    bool made;            // written (its missing folders made)
  } cases[] = {
      {"root's folders all the way, missing ones made", [](const testing::FixtureTree&) {}, "a/b/c/f", true},
      {"a sticky folder open to all on the way, as /tmp",
       [](const testing::FixtureTree& t) { ::chmod(t.mkdir("a").c_str(), 01777); }, "a/b/f", true},
      {"a folder open to all on the way", [](const testing::FixtureTree& t) { ::chmod(t.mkdir("a").c_str(), 0777); },
       "a/b/f", false},
      {"another user's folder on the way", [](const testing::FixtureTree& t) { ::chown(t.mkdir("a").c_str(), 65534, 0); },
       "a/b/f", false},
      {"a link on the way, to a folder of root's", [](const testing::FixtureTree& t) { t.symlink("a", t.mkdir("cible").string()); },
       "a/b/f", false},
      {"a link at the folder, to a folder of root's", [](const testing::FixtureTree& t) { t.symlink("a", t.mkdir("cible").string()); },
       "a/f", false},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    c.plant(tree);
    const Status written =
        platform::write_file_replacing(tree.path(c.written), "x", 0644, platform::MissingFolders::Made);
    EXPECT_EQ(tree.read(c.written), c.made ? "x" : "") << c.what;
    if (!c.made) {
      EXPECT_EQ(written ? "(fait)" : written.error(),
                "le dossier " + tree.path(c.written).parent_path().string() + " n'est pas réservé à l'administrateur")
          << c.what;
      EXPECT_FALSE(std::filesystem::exists(tree.path("a/b"))) << c.what;
      EXPECT_FALSE(std::filesystem::exists(tree.path("cible/b"))) << c.what;
    } else {
      EXPECT_TRUE(written.ok()) << c.what << ": " << (written ? "" : written.error());
      struct stat info {};
      ASSERT_EQ(::lstat(tree.path(c.written).parent_path().c_str(), &info), 0) << c.what;
      EXPECT_EQ(info.st_uid, 0u) << c.what;
      EXPECT_EQ(info.st_mode & 022, 0u) << c.what;  // writable by root alone
    }
  }
}

}  // namespace
}  // namespace mardelion
