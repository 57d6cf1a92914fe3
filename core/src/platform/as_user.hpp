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
// a folder of its environment only where root alone reaches it (only_root_reaches), since that
// environment may be a user's (sudo -E, env HOME=…): root would make and write, as root, in that
// user's folders or through that user's links. Root's own home and runtime folder stand in.
struct FolderVariables {
  std::string home;
  std::string config_home;  // XDG_CONFIG_HOME
  std::string cache_home;   // XDG_CACHE_HOME
  std::string runtime_dir;  // XDG_RUNTIME_DIR
};
Result<FolderVariables> folder_variables(const std::optional<UserAccount>& user);

// A variable of the process's environment as it is to become: a value, or unset.
struct VariableChange {
  std::string name;
  std::optional<std::string> value;  // none: unset
  bool operator==(const VariableChange&) const = default;
};

// What a process running as root changes in its environment (`given`: a variable's value, none
// when unset) so that nothing it runs, a library or a program it starts, makes or writes files
// as root in a user's folders. Each variable that names such a folder stays where root alone
// reaches it (`root_alone`, only_root_reaches); otherwise HOME and XDG_RUNTIME_DIR become root's
// own (`own_home`, `own_runtime`; unset when empty) and the others are unset, so that their
// defaults lie in root's home: XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME,
// the GL drivers' shader caches (MESA_SHADER_CACHE_DIR, MESA_GLSL_CACHE_DIR,
// __GL_SHADER_DISK_CACHE_PATH) and TMPDIR. XDG_CONFIG_DIRS, whose autostart entries count as
// the machine's, stays only where root alone reaches every folder it lists, else is unset (the
// system's default). The session that the user's HOME and runtime folder
// led to stays reached: an X authority, a Wayland display or a session bus found through them is
// named in full (XAUTHORITY, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS). Only what changes is
// listed.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::vector<VariableChange> own_folder_changes(const EnvironmentReader& given,
                                               const std::function<bool(const std::string&)>& root_alone,
                                               const std::string& own_home, const std::string& own_runtime);

// Run as root, makes this process's environment root's own (own_folder_changes with root's
// account, and only_root_reaches): called first thing in main, before any library reads the
// environment and before any thread exists. Does nothing for another user. The folders of a user
// this copy acts for are found from that user's account (folder_variables), not from here.
void use_own_folder_variables();

// Runs `work` with the rights of `user`: right here when `user` is none or this process
// already is that user; in a child that became the user for good when this process is root.
// An error text (never the work's own code) when that child cannot be made, cannot drop its
// rights, or dies.
Result<UserWorkOutcome> run_as_user(const std::optional<UserAccount>& user, const UserWork& work);

// run_as_user, or a stand-in where a test needs the work to fail.
using UserWorkRunner = std::function<Result<UserWorkOutcome>(const std::optional<UserAccount>&, const UserWork&)>;

}  // namespace mardelion::platform
