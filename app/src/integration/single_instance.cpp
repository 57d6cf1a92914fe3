#include "integration/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/temp_folder.hpp"
#include "platform/privileges.hpp"

namespace mardelion {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "show.sock";
constexpr char kShowRequest = 'S';
constexpr char kHandoverRequest = 'Q';

bool socket_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size());
  return true;
}

// An elevated copy makes the files the user's own, so that the user's next copy can use them.
void give_to_owner(const fs::path& path, uid_t owner) {
  if (::geteuid() == 0 && owner != 0) (void)::lchown(path.c_str(), owner, static_cast<gid_t>(-1));
}

// Sends one request to the running copy; false when nobody answers on the socket.
bool signal_running_copy(const fs::path& folder, char request) {
  sockaddr_un address{};
  if (!socket_address(folder / kSocketName, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::send(fd, &request, 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return sent;
}

int listen_on(const fs::path& path, uid_t owner) {
  sockaddr_un address{};
  if (!socket_address(path, address)) return -1;
  // We hold the lock: a socket file still here was left by a copy that ended without removing it.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  give_to_owner(path, owner);
  return fd;
}

}  // namespace

uid_t instance_owner() { return platform::elevation_invoker().value_or(::getuid()); }

Result<fs::path> instance_folder() {
  const uid_t owner = instance_owner();
  const bool elevated = platform::elevation_invoker().has_value();
  // pkexec clears the environment: an elevated copy finds the invoking user's folders itself.
  fs::path runtime;
  if (elevated) {
    runtime = fs::path("/run/user") / std::to_string(owner);
  } else if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/') {
    runtime = value;
  }
  std::error_code ec;
  if (!runtime.empty() && fs::is_directory(runtime, ec)) {
    return platform::ensure_private_folder(runtime / "mardelion", owner);
  }
  if (elevated) return platform::ensure_private_folder(fs::path("/tmp") / ("mardelion-" + std::to_string(owner)), owner);
  return platform::private_temp_folder();
}

InstanceGuard::~InstanceGuard() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<InstanceGuard> acquire_single_instance(bool restart, const fs::path& folder, InstanceTiming timing) {
  const uid_t owner = instance_owner();
  const fs::path lock_path = folder / kLockName;
  // Read-only is enough for flock, and lets the user's copy open a lock file that an elevated
  // copy made.
  const int lock_fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock_fd < 0) return nullptr;
  give_to_owner(lock_path, owner);

  if (restart && platform::elevation_invoker()) (void)signal_running_copy(folder, kHandoverRequest);
  const int attempts = restart ? std::max(1, timing.restart_attempts) : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing.restart_pause);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      const int listen_fd = listen_on(folder / kSocketName, owner);
      if (listen_fd < 0) {
        ::close(lock_fd);
        return nullptr;
      }
      return std::make_unique<InstanceGuard>(lock_fd, listen_fd, owner);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(lock_fd);
      return nullptr;
    }
  }
  ::close(lock_fd);
  (void)signal_running_copy(folder, kShowRequest);
  return nullptr;
}

std::unique_ptr<InstanceGuard> acquire_single_instance(bool restart) {
  auto folder = instance_folder();
  if (!folder) return nullptr;
  return acquire_single_instance(restart, *folder);
}

ShowListener::ShowListener(const InstanceGuard& guard, std::function<void()> on_show, std::function<void()> on_handover)
    : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      on_show_(std::move(on_show)),
      on_handover_(std::move(on_handover)) {
  thread_ = std::thread([this, fd = guard.listen_fd(), owner = guard.owner()] { run(fd, owner); });
}

ShowListener::~ShowListener() {
  const uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void ShowListener::run(int listen_fd, uid_t owner) {
  if (stop_fd_ < 0) return;
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool trusted = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                         (peer.uid == owner || peer.uid == ::geteuid() || peer.uid == 0);
    char request = 0;
    if (trusted) {
      // The request byte follows the connection at once; a silent peer cannot hold us long.
      pollfd wait{client, POLLIN, 0};
      if (::poll(&wait, 1, 200) == 1 && ::recv(client, &request, 1, 0) != 1) request = 0;
    }
    ::close(client);
    // Another user's connection asks nothing of us.
    if (!trusted) continue;
    if (request == kHandoverRequest && on_handover_) on_handover_();
    else if (on_show_) on_show_();
  }
}

}  // namespace mardelion
