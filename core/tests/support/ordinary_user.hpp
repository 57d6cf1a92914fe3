#pragma once
// Runs part of a test as an ordinary user. CI runs as root, and what an ordinary user meets on
// other users' processes (closed /proc files, refused signals) shows only to one: the setup
// script makes the account `kOrdinaryUser`, and a test reruns one case of its own binary as
// that account through runuser, with a clean environment.
//
//   TEST(Foo, AsAnOrdinaryUser) {                 // the root part
//     if (auto why = ordinary_user_unavailable()) GTEST_SKIP() << *why;
//     ... start what the user must not own ...
//     auto run = rerun_as_ordinary_user("FooOrdinaryPart.Checks", {{"TARGET_PID", "123"}});
//     EXPECT_EQ(run.status, 0) << run.output;
//   }
//   TEST(FooOrdinaryPart, Checks) {               // the part that runs as the user
//     if (!in_ordinary_user_part()) GTEST_SKIP() << kOnlyAsOrdinaryPart;
//     ...
//   }

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mardelion::testing {

inline constexpr const char* kOrdinaryUser = "mardelion-test";
inline constexpr const char* kOrdinaryPartVariable = "MARDELION_ORDINARY_PART";
inline constexpr const char* kOnlyAsOrdinaryPart =
    "runs only as the ordinary-user part of another test (through runuser)";

struct OrdinaryAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

inline std::optional<OrdinaryAccount> ordinary_account() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwnam_r(kOrdinaryUser, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return OrdinaryAccount{found->pw_uid, found->pw_gid, found->pw_dir ? found->pw_dir : ""};
}

// True in the copy of the test binary that runs as the ordinary user.
inline bool in_ordinary_user_part() {
  const char* flag = std::getenv(kOrdinaryPartVariable);
  return flag != nullptr && std::string(flag) == "1" && ::geteuid() != 0;
}

// Why the ordinary-user part of a test cannot run here; nothing when it can.
inline std::optional<std::string> ordinary_user_unavailable() {
  if (::geteuid() != 0) {
    return std::string("the tests run unprivileged: acting as the ordinary user ") + kOrdinaryUser +
           " needs root (CI runs as root)";
  }
  if (!ordinary_account()) {
    return std::string("no account ") + kOrdinaryUser + " (scripts/setup.sh makes it)";
  }
  if (::access("/usr/sbin/runuser", X_OK) != 0 && ::access("/sbin/runuser", X_OK) != 0) {
    return std::string("runuser is missing");
  }
  return std::nullopt;
}

namespace detail {

// This test binary, at a path the ordinary user can run: the build folder itself when every
// folder on its way is open to others, else a copy in a folder of the system's temporary one.
inline std::string ordinary_runnable_binary() {
  namespace fs = std::filesystem;
  static const std::string chosen = [] {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    bool open_to_others = true;
    for (fs::path p = self; !p.empty() && p != p.root_path(); p = p.parent_path()) {
      struct stat info {};
      if (::stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) open_to_others = false;
      if (p == self && (info.st_mode & S_IROTH) == 0) open_to_others = false;
    }
    if (open_to_others) return self.string();
    std::string folder = (fs::temp_directory_path() / "mardelion-ordinary-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return self.string();
    ::chmod(folder.c_str(), 0755);
    const fs::path copy = fs::path(folder) / self.filename();
    std::error_code ignored;
    fs::copy_file(self, copy, ignored);
    ::chmod(copy.c_str(), 0755);
    return copy.string();
  }();
  return chosen;
}

}  // namespace detail

struct OrdinaryUserRun {
  int status = -1;     // the exit status, or -1 when it did not exit normally
  std::string output;  // standard output and error together
};

// Reruns this test binary as the ordinary user with only `test_filter` selected, the
// ordinary-part flag set and `variables` added to an environment of its own (HOME, PATH, the
// sanitizers' options; nothing else of root's).
inline OrdinaryUserRun rerun_as_ordinary_user(const std::string& test_filter,
                                              const std::vector<std::pair<std::string, std::string>>& variables = {}) {
  OrdinaryUserRun run;
  const auto account = ordinary_account();
  if (!account) {
    run.output = "no ordinary account";
    return run;
  }
  std::vector<std::string> argv = {"runuser", "-u", kOrdinaryUser, "--", "/usr/bin/env", "-i",
                                   "HOME=" + account->home, "PATH=/usr/bin:/bin",
                                   "LANG=C.UTF-8", std::string(kOrdinaryPartVariable) + "=1"};
  for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "DISPLAY"}) {
    if (const char* value = std::getenv(kept)) argv.push_back(std::string(kept) + "=" + value);
  }
  for (const auto& [name, value] : variables) argv.push_back(name + "=" + value);
  argv.push_back(detail::ordinary_runnable_binary());
  argv.push_back("--gtest_filter=" + test_filter);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::chdir("/");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(::access("/usr/sbin/runuser", X_OK) == 0 ? "/usr/sbin/runuser" : "/sbin/runuser", args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::array<char, 4096> chunk{};
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], chunk.data(), chunk.size())) > 0) run.output.append(chunk.data(), n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  // A filter that matched nothing, or a part that skipped, passes silently: make them failures
  // of the caller.
  if (run.status == 0 && (run.output.find("[  PASSED  ]") == std::string::npos ||
                          run.output.find("[  PASSED  ] 0 tests") != std::string::npos)) {
    run.status = -2;
  }
  if (run.status == 0 && run.output.find("[  SKIPPED ]") != std::string::npos) run.status = -3;
  return run;
}

// Every entry under `folder` that root owns, links not followed: what root made in a user's
// folder.
inline std::vector<std::string> root_owned_entries(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    struct stat info {};
    if (::lstat(e.path().c_str(), &info) == 0 && info.st_uid == 0) found.push_back(e.path().string());
  }
  return found;
}

// Run as root, scripts/with_own_home.sh gives root and the ordinary account homes of the test's
// own, in a mount namespace where their account entries name them: root's is MARDELION_OWN_HOME,
// the account's the folder beside it named as the account. A copy elevated through pkexec or sudo
// takes the folders of the account it acts for from that entry (and its runtime folder from
// /run/user/<uid>, empty there too): a case acting for the account in them meets no copy of the
// program running as root or as the account, and leaves their files alone.

// Whether that harness ran. Under it a case that needs its homes fails without them; run by
// hand, such a case skips.
inline bool own_homes_expected() {
  const char* own = std::getenv("MARDELION_OWN_HOME");
  return own != nullptr && *own != '\0';
}

// Why the account entries do not name the harness's homes here; nothing when they do.
inline std::optional<std::string> own_homes_missing() {
  if (!own_homes_expected()) {
    return std::string("root's and ") + kOrdinaryUser +
           "'s account entries must name homes of the test's own (ctest runs this case through "
           "scripts/with_own_home.sh)";
  }
  const std::filesystem::path own = std::getenv("MARDELION_OWN_HOME");
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  const bool root_known = ::getpwuid_r(0, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
  const std::string root_home = root_known && found->pw_dir ? found->pw_dir : "";
  if (root_home != own) {
    return "root's account names " + root_home + " for home, not the test's " + own.string() +
           ": the mount namespace of scripts/with_own_home.sh, or its account list, is missing";
  }
  const auto account = ordinary_account();
  const auto account_home = own.parent_path() / kOrdinaryUser;
  if (!account || account->home != account_home) {
    return std::string(kOrdinaryUser) + "'s account names " + (account ? account->home : "nothing") +
           " for home, not the test's " + account_home.string() +
           ": the account list of scripts/with_own_home.sh is missing";
  }
  return std::nullopt;
}

}  // namespace mardelion::testing

// First in a case that needs those homes: it fails under the harness without them, and skips,
// saying why, when run by hand.
#define MARDELION_NEEDS_OWN_HOMES()                                       \
  do {                                                                    \
    if (auto why = ::mardelion::testing::own_homes_missing()) {           \
      if (::mardelion::testing::own_homes_expected()) FAIL() << *why;     \
      GTEST_SKIP() << *why;                                               \
    }                                                                     \
  } while (false)
