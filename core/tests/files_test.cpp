// Whole-file reads of files a user can put anything in place of.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "platform/user_account.hpp"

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
      {"a \"..\" after a link, whose text names a folder of root's",
       [](const testing::FixtureTree& t) {
         t.mkdir("cible");
         t.mkdir("ailleurs/cible");
         t.symlink("a", t.mkdir("ailleurs/x").string());
       },
       "a/../cible/f", false},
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
      for (const char* made : {"a/b", "cible/b", "cible/f"})
        EXPECT_FALSE(std::filesystem::exists(tree.path(made))) << c.what << ": " << made;
    } else {
      EXPECT_TRUE(written.ok()) << c.what << ": " << (written ? "" : written.error());
      struct stat info {};
      ASSERT_EQ(::lstat(tree.path(c.written).parent_path().c_str(), &info), 0) << c.what;
      EXPECT_EQ(info.st_uid, 0u) << c.what;
      EXPECT_EQ(info.st_mode & 022, 0u) << c.what;  // writable by root alone
    }
  }
}

// Whether root alone reaches a folder or a file that its environment names: it exists, every
// folder on the way is root's and written by root alone, or sticky, and the folder itself, or
// the file and its folder, written by root alone. A missing one is never root's, even where
// only root may make it: the system makes some later for a user (a runtime folder at login).
TEST(OnlyRootReaches, AFolderOrFileThatExistsOnAWayOfRootsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders of root's and of other users are made as root";
  testing::FixtureTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.mkdir("racine").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.mkdir("collant").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(tree.mkdir("collant/de-root").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(tree.mkdir("ouvert").c_str(), 0777), 0);
  ASSERT_EQ(::chown(tree.mkdir("utilisateur").c_str(), 65534, 65534), 0);
  tree.symlink("lien", tree.path("racine").string());
  // A user's link in the sticky folder, to a folder of that user's where the user named a folder
  // as root's: "collant/usager/../../racine" reads as "racine", and leads to the user's.
  tree.mkdir("utilisateur/a/b");
  tree.mkdir("utilisateur/racine");
  ASSERT_EQ(::lchown(tree.symlink("collant/usager", tree.path("utilisateur/a/b").string()).c_str(), 65534, 65534), 0);
  for (const char* file : {"racine/fichier", "collant/fichier", "utilisateur/fichier"})
    ASSERT_EQ(::chmod(tree.write(file, "x").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(tree.write("racine/modifiable", "x").c_str(), 0666), 0);
  ASSERT_EQ(::chown(tree.write("racine/d-usager", "x").c_str(), 65534, 65534), 0);
  tree.symlink("racine/lien-fichier", tree.path("racine/fichier").string());
  const struct {
    const char* path;
    bool folder;  // what only_root_reaches says
    bool file;    // what only_root_reaches_file says
  } cases[] = {
      {"racine", true, false},
      {"racine/absent", false, false},  // made later, it may be another's
      {"racine/absent/plus-bas", false, false},
      {"collant", false, false},  // root would write in it, where others make entries too
      {"collant/de-root", true, false},
      {"collant/de-root/absent", false, false},
      {"collant/absent", false, false},
      {"ouvert", false, false},
      {"ouvert/absent", false, false},
      {"utilisateur/absent", false, false},
      {"lien", false, false},
      {"lien/absent", false, false},
      {"collant/usager/../../racine", false, false},
      {"racine/../racine", false, false},  // a ".." is never judged by the text, wherever it leads
      {"racine/fichier", false, true},
      {"racine/modifiable", false, false},
      {"racine/d-usager", false, false},
      {"racine/lien-fichier", false, false},
      {"collant/fichier", false, false},  // in a folder where others make entries too
      {"utilisateur/fichier", false, false},
      {"racine/fichier/..", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::only_root_reaches(tree.path(c.path)), c.folder) << c.path;
    EXPECT_EQ(platform::only_root_reaches_file(tree.path(c.path)), c.file) << c.path;
  }
  EXPECT_FALSE(platform::only_root_reaches("racine"));  // a relative path
  EXPECT_FALSE(platform::only_root_reaches_file("racine/fichier"));
}

// Who besides a folder's owner may write in it: the others, a group that is not the user's own,
// and any user or group an access list (setfacl, of Debian's acl package) lets write.
TEST(PrivateFolderTrust, WriteOfAGroupOfOnesOwnIsTheUsersAnAccessListsIsOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "owners and access lists are set as root";
  constexpr gid_t kOwn = 4242;
  const struct {
    const char* what;
    mode_t mode;
    const char* access_list;  // null: none
    gid_t own_group;
    bool others_write;
  } cases[] = {
      {"writable by the owner alone", 0755, nullptr, kOwn, false},
      {"by others", 0757, nullptr, kOwn, true},
      {"by the user's own group", 0775, nullptr, kOwn, false},
      {"by a group that is not the user's own", 0775, nullptr, platform::kNoOwnGroup, true},
      {"by another user through an access list", 0755, "u:nobody:rwx", kOwn, true},
      {"by another group through an access list", 0755, "g:nogroup:rwx", kOwn, true},
      {"by the user's own group through an access list", 0755, "g:4242:rwx", kOwn, false},
      {"read only for another user through an access list", 0775, "u:nobody:r-x", kOwn, false},
      {"by another user, the access list's mask taking the write away", 0755, "u:nobody:rwx,m::r-x", kOwn, false},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    const auto folder = tree.mkdir("folder");
    ASSERT_EQ(::chown(folder.c_str(), 0, kOwn), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.access_list) {
      const std::string command = std::string("setfacl -m ") + c.access_list + " '" + folder.string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(platform::others_may_write(fd, info, c.own_group), c.others_write) << c.what;
    EXPECT_EQ(platform::only_owner_replaces_entries(fd, c.own_group), !c.others_write) << c.what;
    ::close(fd);
  }
}

// A group is the user's own when the system shows no one else in it: the user's private group,
// named as the user, with no other member by its member list or as their primary group. A
// directory that does not enumerate its accounts hides those that share a primary group, so a
// group named otherwise is never the user's own, whoever is seen in it.
TEST(PrivateFolderTrust, AGroupOfOnesOwnHasNoOtherMember) {
  platform::UserAccount user;
  user.uid = 1500;
  user.gid = 1500;
  user.name = "camille";
  const struct {
    const char* what;
    platform::GroupAccounts group;
    bool own;
  } cases[] = {
      {"the user's alone", {"camille", {}, {1500}}, true},
      {"the user listed in it too", {"camille", {"camille"}, {1500}}, true},
      {"another member listed", {"camille", {"dominique"}, {1500}}, false},
      {"the user and another listed", {"camille", {"camille", "dominique"}, {1500}}, false},
      {"another account's primary group too", {"camille", {}, {1500, 1501}}, false},
      {"a directory's shared group, its other accounts not enumerated", {"domain users", {}, {1500}}, false},
      {"a group named otherwise, the user alone listed", {"equipe", {"camille"}, {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::own_group(user, c.group), c.own ? std::optional<gid_t>(1500) : std::nullopt) << c.what;
  }

  // This machine's database: the ordinary account's group is its own; nobody's is shared with
  // other system accounts.
  if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
  const auto account = platform::user_account(testing::ordinary_account()->uid);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(platform::own_group(*account), std::optional<gid_t>(account->gid));
  platform::UserAccount joined = *account;
  joined.gid = 65534;  // nogroup, nobody's and other accounts' group
  EXPECT_EQ(platform::own_group(joined), std::nullopt);
}

// A file of several names is trusted only where no other user can have made one of them: with
// the kernel's protection of hard links, and no one else allowed to write it. Without that
// protection, anyone who may read the file's folder may have linked it.
TEST(PrivateFolderTrust, AFileOfSeveralNamesIsTrustedOnlyWhereNoOneElseCouldLinkIt) {
  testing::FixtureTree tree;
  const auto file = tree.write("settings.json", "{}");
  const struct {
    const char* what;
    bool second_name;
    mode_t mode;
    bool links_protected;
    bool trusted;
  } cases[] = {
      {"one name, anyone may write it", false, 0666, false, true},
      {"two names, the user's alone, links protected", true, 0600, true, true},
      {"two names, the user's alone, links not protected", true, 0600, false, false},
      {"two names, another may write it, links protected", true, 0620, true, false},
  };
  for (const auto& c : cases) {
    if (c.second_name && !std::filesystem::exists(tree.path("other-name"))) {
      ASSERT_EQ(::link(file.c_str(), tree.path("other-name").c_str()), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(platform::extra_links_are_the_users(fd, info, platform::kNoOwnGroup, c.links_protected), c.trusted)
        << c.what;
    ::close(fd);
  }
  const auto setting = platform::read_bounded_file("/proc/sys/fs/protected_hardlinks", 16);
  EXPECT_EQ(platform::hard_links_protected(), setting && setting->starts_with("1"));
}

// Nothing is made, nor opened, in a folder whose entries another user could replace: not the
// base of a private folder (made in its folder once that folder is checked), not a folder above
// it at any depth, not a private folder inside it. In a sticky folder the user's own entry stays
// the user's, another user's is refused. The failure names the folder it concerns, and tells a
// folder of another user's from one others may write in.
TEST(PrivateFolderTrust, NothingIsMadeOrOpenedWhereAnotherUserCouldReplaceIt) {
  const struct {
    const char* what;
    const char* holder;  // made with `mode`, the path below in it
    mode_t mode;
    const char* path;  // its last component a private folder
    int code;          // 0: opened
    const char* failed;
    bool others_entry;  // the base is another user's (root only)
    bool others_holder = false;  // the holder is another user's, 0755 (root only)
  } cases[] = {
      {"a private folder in a folder anyone may write", "open", 0777, "open/private", platform::kOpenFolder,
       "open/private", false},
      {"a base in a folder anyone may write", "open", 0777, "open/base/private", platform::kOpenFolder, "open/base",
       false},
      {"a base in a sticky folder, the user's own", "sticky", 01777, "sticky/base/private", 0, nullptr, false},
      {"a base in a sticky folder, another user's", "sticky", 01777, "sticky/base/private", platform::kSwappableFolder,
       "sticky/base", true},
      {"folders above a base, in a folder anyone may write", "open", 0777, "open/new/base/private",
       platform::kOpenFolder, "open/new", false},
      {"folders above a base, in a sticky folder", "sticky", 01777, "sticky/new/cfg/base/private", 0, nullptr, false},
      {"a base in another user's folder that only its owner writes", "theirs", 0755, "theirs/base/private",
       platform::kForeignHolder, "theirs/base", false, true},
      {"a private folder in another user's folder", "theirs", 0755, "theirs/private", platform::kForeignHolder,
       "theirs/private", false, true},
  };
  for (const auto& c : cases) {
    // Another user's entry or folder is made as root.
    if ((c.others_entry || c.others_holder) && ::geteuid() != 0) continue;
    testing::FixtureTree tree;
    const auto holder = tree.mkdir(c.holder);
    ASSERT_EQ(::chmod(holder.c_str(), c.mode), 0);
    if (c.others_holder) {
      ASSERT_EQ(::chown(holder.c_str(), 65534, 65534), 0);
    }
    if (c.others_entry) {
      tree.mkdir("sticky/base");
      ASSERT_EQ(::chown(tree.path("sticky/base").c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(tree.path("sticky/base").c_str(), 0777), 0);
    }
    const auto steps = platform::folder_steps(tree.path(c.path), 1, true);
    size_t failed = 0;
    const int fd = platform::open_folder_steps(steps, &failed);
    if (c.code == 0) {
      EXPECT_GE(fd, 0) << c.what << ": " << platform::private_folder_error(platform::failed_folder(steps, failed), -fd);
      if (fd >= 0) ::close(fd);
      continue;
    }
    EXPECT_EQ(fd, -c.code) << c.what;
    EXPECT_EQ(platform::failed_folder(steps, failed), tree.path(c.failed)) << c.what;
    // Nothing was made there.
    const auto made = tree.path(c.failed);
    if (c.others_entry) {
      EXPECT_TRUE(std::filesystem::is_empty(made)) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(made)) << c.what;
    }
  }
}

}  // namespace
}  // namespace mardelion
