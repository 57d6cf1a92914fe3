/*
 * Runs a piece of user work either in this process or, when root acts for another user, in a
 * forked child that takes that user's ids for good. The work reports through a UserWorkReply.
 * DirectReply fills the outcome as the work runs. ChildReply sends tagged records over a
 * SOCK_SEQPACKET socket pair, and collect_records rebuilds the same outcome from them, descriptors
 * included. The parent then reaps the child and turns its exit status into the outcome's code or
 * an error.
 */
#include "platform/as_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/privileges.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {

// Records on the child's socket: a tag byte, then the bytes; a descriptor rides on an 'F'.
constexpr char kBytesTag = 'B';
constexpr char kFdTag = 'F';
// Both sides size their record buffers to one tag byte plus this many bytes, so each record the
// child sends fits the parent's buffer whole.
constexpr size_t kChunk = 4096;
// The child's exit status when it could not become the user.
constexpr int kDropFailed = 255;
// User work is a few file operations; a child stopped or stuck longer is given up.
constexpr auto kChildTimeLimit = std::chrono::seconds(10);

class DirectReply final : public UserWorkReply {
 public:
  explicit DirectReply(UserWorkOutcome& outcome) : outcome_(outcome) {}
  bool send(std::string_view bytes) override {
    outcome_.bytes.append(bytes);
    return true;
  }
  bool send_fd(int fd) override {
    outcome_.fds.emplace_back(fd);
    return true;
  }

 private:
  UserWorkOutcome& outcome_;
};

// The child's side: system calls only, on buffers of its own stack.
class ChildReply final : public UserWorkReply {
 public:
  explicit ChildReply(int socket) : socket_(socket) {}
  // Splits the bytes into records of at most kChunk bytes, each led by the 'B' tag. The socket
  // keeps record boundaries, so the parent strips exactly one tag per record. Example: 10000 bytes
  // go out as records of 4096, 4096 and 1808 bytes after the tag. An interrupted send retries the
  // same chunk, and MSG_NOSIGNAL makes a closed parent end a false return rather than SIGPIPE.
  bool send(std::string_view bytes) override {
    char record[kChunk + 1];
    record[0] = kBytesTag;
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), kChunk);
      std::memcpy(record + 1, bytes.data(), n);
      if (::send(socket_, record, n + 1, MSG_NOSIGNAL) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(n);
    }
    return true;
  }
  // Sends a one-byte 'F' record with the descriptor attached as SCM_RIGHTS. The child's copy is
  // closed whether or not the send worked, and success means the single tag byte went out.
  bool send_fd(int fd) override {
    char tag = kFdTag;
    iovec data{&tag, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent = 0;
    do {
      sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == 1;
  }

 private:
  int socket_;
};

// Takes the user's groups, group and user ids for good. True only when every id is the
// user's and the way back to root is closed.
bool become(const UserAccount& user, const gid_t* groups, size_t group_count) {
  // Groups and group ids are changed first, while still root, because once the user id is dropped
  // the process can no longer change them.
  if (::setgroups(group_count, groups) != 0) return false;
  if (::setresgid(user.gid, user.gid, user.gid) != 0) return false;
  if (::setresuid(user.uid, user.uid, user.uid) != 0) return false;
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != user.uid || euid != user.uid || suid != user.uid) return false;
  if (::getresgid(&rgid, &egid, &sgid) != 0 || rgid != user.gid || egid != user.gid || sgid != user.gid) return false;
  // The drop is checked by trying to undo it: regaining effective root or changing the groups must
  // now fail. For uid 0 the check is skipped, since root can always do both.
  if (user.uid != 0 && (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 || ::setgroups(0, nullptr) == 0))
    return false;
  // The child holds a copy of root's memory: the user must not read it through ptrace or /proc.
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

// Never returns. The exit status is the work's code when it lies in 0..254, and EIO otherwise (a
// negative code or 255), so 255 (kDropFailed) only comes from a failed become.
[[noreturn]] void run_child(int socket, const UserAccount& user, const gid_t* groups, size_t group_count,
                            const UserWork& work) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!become(user, groups, group_count)) ::_exit(kDropFailed);
  ChildReply reply(socket);
  const int code = work(reply);
  ::_exit(code >= 0 && code < kDropFailed ? code : EIO);
}

// Reads the child's records until it closes its end; false when the time ran out.
bool collect_records(int socket, UserWorkOutcome& outcome) {
  // There is one deadline for the whole exchange, not one per record, so a child that keeps
  // sending still fails after kChildTimeLimit; poll gets the remaining milliseconds, clamped at 0.
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  char record[kChunk + 1];
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{socket, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    iovec data{record, sizeof record};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // A zero-length read is the child's end closing, normally when it exits. A receive error also
    // ends the loop as finished, leaving the exit status to decide the result.
    if (n <= 0) return true;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        outcome.fds.emplace_back(fd);
      }
    }
    // Only 'B' records add bytes, without their tag; an 'F' record's tag byte is dropped once its
    // descriptors are taken.
    if (record[0] == kBytesTag) outcome.bytes.append(record + 1, static_cast<size_t>(n - 1));
  }
}

Result<UserWorkOutcome> run_in_child(const UserAccount& user, const UserWork& work) {
  // Everything the child needs is made before the fork.
  const std::vector<gid_t> groups = user.groups.empty() ? std::vector<gid_t>{user.gid} : user.groups;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return error(last_error_text());
  OwnedFd ours(ends[0]);
  OwnedFd theirs(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return error(last_error_text());
  if (child == 0) {
    ::close(ours.release());
    run_child(theirs.get(), user, groups.data(), groups.size(), work);
  }
  // Closing the child's end here is what lets recvmsg see zero once the child exits; with a copy
  // left in the parent, the read would wait until the deadline.
  theirs.close();
  UserWorkOutcome outcome;
  const bool finished = collect_records(ours.get(), outcome);
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) return error(fmt::format("l'opération en tant que {} ne s'est pas terminée", user.name));
  if (!WIFEXITED(status)) return error(fmt::format("l'opération en tant que {} a été interrompue", user.name));
  if (WEXITSTATUS(status) == kDropFailed)
    return error(fmt::format("impossible de prendre les droits de l'utilisateur {}", user.name));
  outcome.code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace

Result<std::optional<UserAccount>> invoking_user() {
  const auto uid = acting_for();
  if (!uid) return std::optional<UserAccount>{};
  auto account = user_account(*uid);
  if (!account) return error(fmt::format("utilisateur {} inconnu", *uid));
  return std::optional<UserAccount>(std::move(*account));
}

Result<FolderVariables> folder_variables(const std::optional<UserAccount>& user) {
  const auto value = [](const char* name) {
    const char* set = std::getenv(name);
    return std::string(set ? set : "");
  };
  FolderVariables values{value("HOME"), value("XDG_CONFIG_HOME"), value("XDG_CACHE_HOME"), value("XDG_RUNTIME_DIR")};
  // An ordinary process acting for nobody uses its environment unchanged. Otherwise the folders
  // come from an account: the given user's, or root's.
  if (!user && ::geteuid() != 0) return values;
  const auto account = user ? user : user_account(0);
  if (!account) return error("utilisateur 0 inconnu");
  const std::string home = account->home.string();
  const std::string runtime = fmt::format("/run/user/{}", account->uid);
  // For another user the environment, which is root's, is ignored: home comes from the account,
  // the runtime folder is /run/user/<uid>, and config and cache are left empty.
  if (user) return FolderVariables{home, "", "", runtime};
  // Root's own folders: those its environment names only where they are root's alone.
  for (std::string* named : {&values.home, &values.config_home, &values.cache_home, &values.runtime_dir})
    if (!only_root_reaches(*named)) named->clear();
  // Example: root started with XDG_RUNTIME_DIR=/run/user/1000, a folder that is not root's alone,
  // loses that value and gets /run/user/0 instead.
  if (values.home.empty()) values.home = home;
  if (values.runtime_dir.empty()) values.runtime_dir = runtime;
  return values;
}

Result<UserWorkOutcome> run_as_user(const std::optional<UserAccount>& user, const UserWork& work) {
  // The work runs in this process when there is no user, or when this process already is that user
  // by both real and effective id; a mismatch in either needs a child.
  if (!user || (user->uid == ::geteuid() && user->uid == ::getuid())) {
    UserWorkOutcome outcome;
    DirectReply reply(outcome);
    outcome.code = work(reply);
    return outcome;
  }
  if (::geteuid() != 0) return error(fmt::format("impossible d'agir en tant que l'utilisateur {}", user->name));
  return run_in_child(*user, work);
}

}  // namespace mardelion::platform
