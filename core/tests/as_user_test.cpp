// Work done with another user's rights: in a child that became the user for good (root), or
// right here (no user, or this process's own).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "platform/as_user.hpp"
#include "platform/user_account.hpp"

namespace mardelion {
namespace {

using platform::UserWorkReply;

TEST(AsUser, WithoutAUserTheWorkRunsRightHere) {
  const pid_t self = ::getpid();
  pid_t seen = 0;
  auto done = platform::run_as_user(std::nullopt, [&](UserWorkReply& reply) {
    seen = ::getpid();
    reply.send("abc");
    reply.send_fd(::dup(0));
    return 42;
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(seen, self);
  EXPECT_EQ(done->code, 42);
  EXPECT_EQ(done->bytes, "abc");
  ASSERT_EQ(done->fds.size(), 1u);
  EXPECT_GE(done->fds[0].get(), 0);
}

TEST(AsUser, RootWorksAsTheUserInAChildThatCannotComeBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const auto nobody = platform::user_account(65534);
  ASSERT_TRUE(nobody.has_value());
  testing::FixtureTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  tree.write("root-only", "secret");
  ASSERT_EQ(::chmod(tree.path("root-only").c_str(), 0600), 0);
  const std::string root_only = tree.path("root-only").string();
  const std::string made = tree.path("made").string();
  ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);  // the user may make a file here

  // More than one record's worth of bytes comes back whole and in order.
  std::string big(10000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  auto done = platform::run_as_user(nobody, [&](UserWorkReply& reply) {
    uid_t r = 0, e = 0, s = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    if (::getresuid(&r, &e, &s) != 0 || r != 65534 || e != 65534 || s != 65534) return 1;
    if (::getresgid(&rg, &eg, &sg) != 0 || rg != 65534 || eg != 65534 || sg != 65534) return 2;
    gid_t groups[8];
    const int count = ::getgroups(8, groups);
    for (int i = 0; i < count; ++i)
      if (groups[i] == 0) return 3;  // root's groups are gone
    if (::setuid(0) == 0) return 4;
    if (::open(root_only.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES) return 5;
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return 6;
    reply.send(big);
    reply.send_fd(fd);
    return 0;
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->code, 0);
  EXPECT_EQ(done->bytes, big);
  ASSERT_EQ(done->fds.size(), 1u);
  // The descriptor the user opened is ours now, and what it made is the user's.
  EXPECT_EQ(::write(done->fds[0].get(), "ok", 2), 2);
  struct stat info {};
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(tree.read("made"), "ok");
  // This process stays root.
  EXPECT_EQ(::geteuid(), 0u);
}

TEST(AsUser, AnotherUserCannotBeTakenWithoutRootAndAKilledChildIsAnError) {
  platform::UserAccount someone;
  someone.uid = ::geteuid() == 0 ? 65534 : ::geteuid() + 1;
  someone.gid = someone.uid;
  someone.name = "quelqu'un";
  if (::geteuid() != 0) {
    EXPECT_FALSE(platform::run_as_user(someone, [](UserWorkReply&) { return 0; }).ok());
    return;
  }
  auto killed = platform::run_as_user(someone, [](UserWorkReply&) {
    ::raise(SIGKILL);
    return 0;
  });
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "l'opération en tant que quelqu'un a été interrompue");
}

}  // namespace
}  // namespace mardelion
