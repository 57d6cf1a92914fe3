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
#include <fstream>
#include <iterator>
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

// A file of an account that a test lets the program write (its settings), put back as it was
// when the scope ends: its bytes and owner, or its absence together with the folders above it
// that did not exist (`levels` of them at most; one left not empty stays).
class KeptFile {
 public:
  KeptFile(std::filesystem::path path, uid_t owner, gid_t group, int levels = 2)
      : path_(std::move(path)), owner_(owner), group_(group) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path_, ignored)) {
      std::ifstream in(path_, std::ios::binary);
      bytes_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto folder = path_.parent_path();
    for (int i = 0; i < levels && !std::filesystem::exists(folder, ignored); ++i, folder = folder.parent_path())
      made_.push_back(folder);
  }
  ~KeptFile() {
    std::error_code ignored;
    if (bytes_) {
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << *bytes_;
      (void)::chown(path_.c_str(), owner_, group_);
      return;
    }
    std::filesystem::remove(path_, ignored);
    for (const auto& folder : made_) std::filesystem::remove(folder, ignored);
  }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

 private:
  std::filesystem::path path_;
  uid_t owner_;
  gid_t group_;
  std::optional<std::string> bytes_;
  std::vector<std::filesystem::path> made_;  // innermost first
};

}  // namespace mardelion::testing
