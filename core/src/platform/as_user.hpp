#pragma once
// File work in the folders of the user this copy works for, done with that user's rights only.
//
// A copy elevated through pkexec runs as root but keeps the invoking user's settings, runtime
// and cache folders. With root's rights, a link that the user (or anything running as the user)
// planted there could lead a read or a write to a file only root may touch. Such work therefore
// runs in a child process that dropped fully to the user: the user's groups, then group and
// user ids, checked to hold before any work. An ordinary copy is that user already: its work
// runs right here with plain calls.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_fd.hpp"
#include "platform/user_account.hpp"
#include "result.hpp"

namespace mardelion::platform {

// How a piece of user work answers its caller: bytes, and open descriptors handed over.
class UserWorkReply {
 public:
  virtual bool send(std::string_view bytes) = 0;
  // Hands `fd` over to the caller; the work no longer closes it.
  virtual bool send_fd(int fd) = 0;

 protected:
  ~UserWorkReply() = default;
};

// Work to do as the user. It may run in a forked copy of this threaded process, so it makes
// system calls only: no allocation, no lock, no formatted text; whatever it needs (paths,
// bytes) is prepared before. It returns 0, an errno value, or a code of its own from
// kOwnWorkCodes up (the caller turns codes into text).
using UserWork = std::function<int(UserWorkReply&)>;
inline constexpr int kOwnWorkCodes = 200;

struct UserWorkOutcome {
  int code = 0;                // what the work returned
  std::string bytes;           // everything it sent, in order
  std::vector<OwnedFd> fds;    // the descriptors it handed over, in order
};

// The account whose folders this copy works in: the invoking user of a copy elevated through
// pkexec or sudo (acting_for); none for an ordinary copy. An error when that user is unknown to
// the system.
Result<std::optional<UserAccount>> invoking_user();

// What this copy finds its folders with (empty: not set). An ordinary copy believes its
// environment. A copy acting for a user (invoking_user: `user`) takes that user's home from the
// account entry and its runtime folder, /run/user/<uid>. Any other copy running as root believes
// a folder of its environment only where it exists and root alone reaches it (only_root_reaches),
// since that environment may be a user's (sudo -E, env HOME=…): root would make and write, as
// root, in that user's folders or through that user's links, or in one made later for that
// user. Root's own home and runtime folder stand in.
struct FolderVariables {
  std::string home;
  std::string config_home;  // XDG_CONFIG_HOME
  std::string cache_home;   // XDG_CACHE_HOME
  std::string runtime_dir;  // XDG_RUNTIME_DIR
};
Result<FolderVariables> folder_variables(const std::optional<UserAccount>& user);

// Runs `work` with the rights of `user`: right here when `user` is none or this process
// already is that user; in a child that became the user for good when this process is root.
// An error text (never the work's own code) when that child cannot be made, cannot drop its
// rights, or dies.
Result<UserWorkOutcome> run_as_user(const std::optional<UserAccount>& user, const UserWork& work);

// run_as_user, or a stand-in where a test needs the work to fail.
using UserWorkRunner = std::function<Result<UserWorkOutcome>(const std::optional<UserAccount>&, const UserWork&)>;

}  // namespace mardelion::platform
