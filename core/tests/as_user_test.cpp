// Work done with another user's rights: in a child that became the user for good (root), or
// right here (no user, or this process's own).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "platform/as_user.hpp"
#include "platform/user_account.hpp"

namespace mardelion {
namespace platform {

// How a failed comparison shows a change.
void PrintTo(const VariableChange& change, std::ostream* out) {
  *out << change.name << (change.value ? "=" + *change.value : " unset");
}

}  // namespace platform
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

// Root started with a user's environment (sudo -E, su -p, env HOME=…): the folders it names,
// which every library and started program reads, become root's own unless root alone reaches
// them; the user's display, compositor and session bus stay reached.
TEST(OwnFolderVariables, AUsersFoldersGiveWayToRootsOwn) {
  using Change = platform::VariableChange;
  using Environment = std::map<std::string, std::string>;
  const auto root_alone = [](const std::string& path) {
    return path == "/root" || path == "/etc/xdg" || path.starts_with("/root/") || path.starts_with("/srv/root-only/") || path == "/run/user/0";
  };
  const struct {
    const char* what;
    Environment given;
    std::vector<Change> expected;
  } cases[] = {
      {"a user's folders, the display found through them",
       {{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "/home/u/.config"},
        {"XDG_CACHE_HOME", "/home/u/.cache"},
        {"XDG_DATA_HOME", "/home/u/.local/share"},
        {"XDG_STATE_HOME", "/home/u/.local/state"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"MESA_SHADER_CACHE_DIR", "/home/u/.cache/mesa"},
        {"TMPDIR", "/home/u/tmp"},
        {"XDG_CONFIG_DIRS", "/etc/xdg:/home/u/xdg"},
        {"DISPLAY", ":0"}},
       {{"XAUTHORITY", "/home/u/.Xauthority"},
        {"HOME", "/root"},
        {"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"XDG_RUNTIME_DIR", "/run/user/0"},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_STATE_HOME", std::nullopt},
        {"MESA_SHADER_CACHE_DIR", std::nullopt},
        {"TMPDIR", std::nullopt},
        {"XDG_CONFIG_DIRS", std::nullopt}}},
      {"a user's folders, the display named in full",
       {{"HOME", "/home/u"},
        {"XAUTHORITY", "/run/user/1000/gdm/Xauthority"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"WAYLAND_DISPLAY", "/run/user/1000/wayland-1"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"MESA_GLSL_CACHE_DIR", "/home/u/glsl"},
        {"__GL_SHADER_DISK_CACHE_PATH", "/home/u/nv"}},
       {{"HOME", "/root"},
        {"XDG_RUNTIME_DIR", "/run/user/0"},
        {"MESA_GLSL_CACHE_DIR", std::nullopt},
        {"__GL_SHADER_DISK_CACHE_PATH", std::nullopt}}},
      {"folders root alone reaches",
       {{"HOME", "/root"},
        {"XDG_CACHE_HOME", "/srv/root-only/cache"},
        {"XDG_RUNTIME_DIR", "/run/user/0"},
        {"MESA_SHADER_CACHE_DIR", "/root/.cache/mesa"},
        {"TMPDIR", "/srv/root-only/tmp"},
        {"XDG_CONFIG_DIRS", "/srv/root-only/xdg:/root/xdg"}},
       {}},
      {"nothing set", {}, {{"HOME", "/root"}, {"XDG_RUNTIME_DIR", "/run/user/0"}}},
      {"empty and relative values",
       {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "run"}},
       {{"HOME", "/root"}, {"XDG_RUNTIME_DIR", "/run/user/0"}, {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt}}},
  };
  for (const auto& c : cases) {
    const auto given = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.given.find(name);
      if (found == c.given.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(platform::own_folder_changes(given, root_alone, "/root", "/run/user/0"), c.expected) << c.what;
  }
  // Root without an account entry: the user's home and runtime folder are left unset.
  const auto users = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return "/home/u";
    if (std::string_view(name) == "XAUTHORITY") return "/home/u/.Xauthority";
    return std::nullopt;
  };
  EXPECT_EQ(platform::own_folder_changes(users, root_alone, "", ""), (std::vector<Change>{{"HOME", std::nullopt}}));
}

}  // namespace
}  // namespace mardelion
