#include "integration/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/autostart.hpp"
#include "platform/private_folder.hpp"
#include "win/error_text.hpp"

namespace mardelion {

namespace fs = std::filesystem;
using platform::OwnedFd;
using platform::UserWorkReply;

namespace {

constexpr const char* kFolderName = "mardelion";
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "show.sock";
constexpr char kShowRequest = 'S';
constexpr char kHandoverRequest = 'Q';
constexpr char kTaken = 'K';  // the running copy's answer: the request was taken
// How long a later copy waits for the running one: to open its socket (it may be starting),
// to accept the connection and to answer. A copy that is stopped or hung never answers, and
// once its listening queue is full a plain connect would wait for good.
constexpr auto kAnswerWithin = std::chrono::seconds(2);
// How long a normal start waits for the lock of a copy that takes no request: one that quits
// stops taking requests first, then saves and stops its threads (seconds on a loaded machine),
// as long as the relaunch waits for a copy that hands over.
constexpr auto kQuitWithin = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// What the instance work may answer beyond errno values.
constexpr int kRuntimeNotPrivate = platform::kOwnWorkCodes + 1;  // not the user's, or not 0700
constexpr int kLockNotAFile = platform::kOwnWorkCodes + 2;       // not a regular file of the user
constexpr int kSocketTaken = platform::kOwnWorkCodes + 3;        // a folder where the socket goes
constexpr int kLockIsLink = platform::kOwnWorkCodes + 4;         // a link in the lock file's place
constexpr int kNoAnswer = platform::kOwnWorkCodes + 5;           // connected, or queued, but no answer in time
constexpr int kClosedUnread = platform::kOwnWorkCodes + 6;       // closed without reading the request
constexpr int kStrangeAnswer = platform::kOwnWorkCodes + 7;      // answered something else than kTaken

// The instance work below runs with the user's rights, possibly in a child forked from this
// threaded process (platform/as_user.hpp): system calls only, on the prepared folder steps.
using platform::FolderSteps;

// The parent folder may be a link (users link their cache folder elsewhere); the instance folder
// itself is a private folder.
FolderSteps instance_steps(const InstanceFolder& folder) {
  return platform::folder_steps(folder.path, 1, folder.make_parents, 0700, platform::own_group_for(folder.user));
}

// "/proc/self/fd/N/show.sock" for the open folder: short whatever the folder's path.
bool socket_address(int folder, sockaddr_un& address) noexcept {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  char folder_path[32];
  platform::descriptor_path(folder, folder_path);
  const size_t length = std::strlen(folder_path);
  if (length + 1 + std::strlen(kSocketName) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, folder_path, length);
  address.sun_path[length] = '/';
  std::memcpy(address.sun_path + length + 1, kSocketName, std::strlen(kSocketName));
  return true;
}

int check_runtime_work(const char* path) noexcept {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  const bool private_folder =
      ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
  ::close(fd);
  return private_folder ? 0 : kRuntimeNotPrivate;
}

int open_lock_work(const FolderSteps& job, UserWorkReply& reply) noexcept {
  const int folder = platform::open_folder_steps(job, reply);
  if (folder < 0) return -folder;
  // O_NONBLOCK and O_NOFOLLOW: a pipe or a link planted as the lock file never holds us.
  const int lock = ::openat(folder, kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  int code = lock >= 0 ? 0 : errno == ELOOP ? kLockIsLink : errno;
  ::close(folder);
  if (code != 0) return code;
  struct stat info {};
  if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(lock);
    return kLockNotAFile;
  }
  return reply.send_fd(lock) ? 0 : EPIPE;
}

// Called with the lock held: a socket file still here was left by a copy that ended without
// removing it.
int listen_work(const FolderSteps& job, UserWorkReply& reply) noexcept {
  const int folder = platform::open_folder_steps(job, reply);
  if (folder < 0) return -folder;
  int code = 0;
  struct stat info {};
  if (::fstatat(folder, kSocketName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) code = kSocketTaken;
    else if (::unlinkat(folder, kSocketName, 0) != 0) code = errno;
  }
  sockaddr_un address{};
  if (code == 0 && !socket_address(folder, address)) code = ENAMETOOLONG;
  const int listener = code == 0 ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
  if (code == 0 && listener < 0) code = errno;
  if (code == 0 && (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                    ::listen(listener, 8) != 0))
    code = errno;
  ::close(folder);
  if (code != 0) {
    if (listener >= 0) ::close(listener);
    return code;
  }
  return reply.send_fd(listener) ? 0 : EPIPE;
}

int64_t monotonic_ms() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void pause_ms(int64_t ms) noexcept {
  const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  ::nanosleep(&pause, nullptr);
}

// Connects without ever blocking: a full listening queue answers EAGAIN at once, and is tried
// again until the deadline.
int connect_by(int fd, const sockaddr_un& address, int64_t deadline) noexcept {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      const int left = static_cast<int>(std::max<int64_t>(0, deadline - monotonic_ms()));
      if (::poll(&wait, 1, left) != 1) return kNoAnswer;
      int code = 0;
      socklen_t size = sizeof code;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) return errno;
      return code;
    }
    if (errno != EAGAIN) return errno;
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) return kNoAnswer;
    pause_ms(std::min<int64_t>(left, kRetryPause.count()));
  }
}

// Sends one request and waits, until `deadline` (CLOCK_MONOTONIC, ms), for the running copy's
// answer. A copy built before the answer existed reads the request and closes: on a stream
// socket the asking side then reads an end of file, which means taken as well. A close before
// the request was read shows as a reset (or a refused send) instead; only silence is a hang.
int request_work(const FolderSteps& job, char request, int64_t deadline, UserWorkReply& reply) noexcept {
  const int folder = platform::open_folder_steps(job, reply);
  if (folder < 0) return -folder;
  sockaddr_un address{};
  int code = socket_address(folder, address) ? 0 : ENAMETOOLONG;
  const int fd = code == 0 ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
  if (code == 0 && fd < 0) code = errno;
  if (code == 0) code = connect_by(fd, address, deadline);
  if (code == 0 && ::send(fd, &request, 1, MSG_NOSIGNAL) != 1)
    code = errno == EPIPE || errno == ECONNRESET ? kClosedUnread : errno;
  while (code == 0) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<int64_t>(0, deadline - monotonic_ms())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) {
      code = kNoAnswer;
      break;
    }
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;  // read, then closed: taken
    if (n < 0) code = errno == ECONNRESET ? kClosedUnread : errno;
    else if (answer != kTaken) code = kStrangeAnswer;
    break;
  }
  if (fd >= 0) ::close(fd);
  ::close(folder);
  return code;
}

// The text of `code` met in `folder`; a failure of the folder itself names the folder it concerns
// (told in the work's answer `bytes`).
std::string instance_error(const InstanceFolder& folder, int code, std::string_view bytes = {}) {
  switch (code) {
    case kLockNotAFile:
      return fmt::format("{} n'est pas un fichier ordinaire de l'utilisateur", (folder.path / kLockName).string());
    case kSocketTaken:
      return fmt::format("{} est un dossier, pas le socket de Mardelion", (folder.path / kSocketName).string());
    case kLockIsLink:
      return fmt::format("{} est un lien symbolique, pas le verrou de Mardelion", (folder.path / kLockName).string());
    case kNoAnswer:
      return "la demande est restée sans réponse";
    case kClosedUnread:
      return "elle a fermé la connexion sans lire la demande";
    case kStrangeAnswer:
      return "sa réponse n'est pas celle de Mardelion";
    case ENOENT:
    case ECONNREFUSED:
      return fmt::format("elle n'accepte aucune demande ({})", os_error_text(code));
    default:
      return platform::private_folder_error(
          platform::failed_folder_told(instance_steps(folder), bytes).value_or(folder.path), code);
  }
}

Result<OwnedFd> open_lock(const InstanceFolder& folder) {
  const FolderSteps job = instance_steps(folder);
  auto opened = platform::run_as_user(folder.user, [&](UserWorkReply& reply) { return open_lock_work(job, reply); });
  if (!opened) return error(opened.error());
  if (opened->code != 0 || opened->fds.empty())
    return error(instance_error(folder, opened->code ? opened->code : EIO, opened->bytes));
  return std::move(opened->fds.front());
}

using Deadline = std::chrono::steady_clock::time_point;

// What the tries to reach the running copy met, from the first one on: the code and text of the
// last one that met something (ask_once).
struct Tries {
  Deadline began = std::chrono::steady_clock::now();
  int code = 0;
  std::string why;
};

// Sends one request to the running copy and waits for its answer until `deadline`: 0 once it
// took the request, else why not (an errno value, kNoAnswer, or -1 when the work itself failed).
int ask_running_copy(const InstanceFolder& folder, char request, Deadline deadline, std::string& why) {
  const FolderSteps job = instance_steps(folder);
  // steady_clock is CLOCK_MONOTONIC: the deadline means the same in the user's child.
  const int64_t deadline_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
  auto asked = platform::run_as_user(folder.user,
                                     [&](UserWorkReply& reply) { return request_work(job, request, deadline_ms, reply); });
  if (!asked) {
    why = asked.error();
    return -1;
  }
  if (asked->code != 0) why = instance_error(folder, asked->code, asked->bytes);
  return asked->code;
}

// A copy that holds the lock but takes no request: it may be starting, or ending (a copy that
// quits closes its socket first, and the queued requests with it). Asked again, and its lock
// tried again, until the deadline.
bool not_listening_yet(int code) { return code == ENOENT || code == ECONNREFUSED || code == kClosedUnread; }

// One try, waiting for the answer until `deadline`, noted in `tries`. A try that the end of the
// whole wait (`give_up`) cut short met nothing of its own: its silence takes the place of no
// reason an earlier try met.
int ask_once(const InstanceFolder& folder, char request, Deadline deadline, Deadline give_up, Tries& tries) {
  std::string why;
  const int code = ask_running_copy(folder, request, deadline, why);
  const bool cut_short = code == kNoAnswer && deadline >= give_up;
  if (code != 0 && !(cut_short && tries.code != 0)) {
    tries.code = code;
    tries.why = std::move(why);
  }
  return code;
}

// What the tries met; when they waited for the running copy, for how long.
Error no_answer(const InstanceFolder& folder, const Tries& tries) {
  if (tries.code == kStrangeAnswer)
    return error(fmt::format("le programme qui tient le verrou de {} a répondu, mais pas comme Mardelion : la demande "
                             "n'a pas été prise",
                             folder.path.string()));
  if (tries.code != kNoAnswer && !not_listening_yet(tries.code))
    return error(fmt::format("une autre copie tient le verrou de {} mais ne répond pas : {}", folder.path.string(), tries.why));
  const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - tries.began).count();
  return error(fmt::format("une autre copie tient le verrou de {} mais ne répond pas en {} s : {}", folder.path.string(),
                           std::lround(waited), tries.why));
}

// Asks until the running copy answers or the time is over; one not listening yet is asked again.
Status ask_until_answered(const InstanceFolder& folder, char request, Deadline deadline) {
  Tries tries;
  for (;;) {
    const int code = ask_once(folder, request, deadline, deadline, tries);
    if (code == 0) return ok_status();
    if (!not_listening_yet(code) || std::chrono::steady_clock::now() + kRetryPause >= deadline) return no_answer(folder, tries);
    std::this_thread::sleep_for(kRetryPause);
  }
}

uid_t owner_of(const InstanceFolder& folder) { return folder.user ? folder.user->uid : ::geteuid(); }

// With the lock taken: opens the socket and makes the guard.
Result<std::unique_ptr<InstanceGuard>> guard_with(const InstanceFolder& folder, OwnedFd lock) {
  const FolderSteps job = instance_steps(folder);
  auto listening = platform::run_as_user(folder.user, [&](UserWorkReply& reply) { return listen_work(job, reply); });
  if (!listening) return error(listening.error());
  if (listening->code != 0 || listening->fds.empty())
    return error(instance_error(folder, listening->code ? listening->code : EIO, listening->bytes));
  return std::make_unique<InstanceGuard>(std::move(lock), std::move(listening->fds.front()), owner_of(folder));
}

bool take_lock(const OwnedFd& lock, int& code) {
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
  code = errno;
  return false;
}

std::optional<fs::path> absolute_folder(const char* value) {
  if (!value || *value != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

Result<InstanceFolder> instance_folder() {
  auto user = platform::invoking_user();
  if (!user) return error(user.error());
  auto values = platform::folder_variables(user.value());
  if (!values) return error(values.error());
  const std::optional<fs::path> runtime = absolute_folder(values->runtime_dir.c_str());
  const auto cache = platform::xdg_base_folder(values->cache_home.c_str(), values->home.c_str(), ".cache");
  if (runtime) {
    const std::string path = runtime->string();
    auto checked = platform::run_as_user(user.value(), [&](UserWorkReply&) { return check_runtime_work(path.c_str()); });
    if (checked && checked->code == 0) return InstanceFolder{*runtime / kFolderName, false, std::move(user).value()};
  }
  if (!cache) return error("aucun dossier pour le verrou d'instance (ni XDG_RUNTIME_DIR utilisable, ni HOME)");
  return InstanceFolder{*cache / kFolderName, true, std::move(user).value()};
}

Result<std::unique_ptr<InstanceGuard>> acquire_single_instance(const InstanceFolder& folder) {
  auto lock = open_lock(folder);
  if (!lock) return error(lock.error());
  Tries tries;
  const Deadline give_up = tries.began + kQuitWithin;
  for (;;) {
    int code = 0;
    if (take_lock(*lock, code)) return guard_with(folder, std::move(lock).value());
    if (code != EWOULDBLOCK && code != EINTR) return error(instance_error(folder, code));
    // A copy that listens answers within 2 s, or it hangs.
    code = ask_once(folder, kShowRequest, std::min(std::chrono::steady_clock::now() + kAnswerWithin, give_up), give_up,
                    tries);
    if (code == 0) return std::unique_ptr<InstanceGuard>();
    // Taking no request: the lock is tried again too, its holder may be quitting.
    if (!not_listening_yet(code) || std::chrono::steady_clock::now() + kRetryPause >= give_up) return no_answer(folder, tries);
    std::this_thread::sleep_for(kRetryPause);
  }
}

Result<std::unique_ptr<InstanceGuard>> take_over_single_instance(const InstanceFolder& folder, InstanceTiming timing) {
  auto lock = open_lock(folder);
  if (!lock) return error(lock.error());
  // Nobody may be running; then the lock is simply free.
  std::string ignored;
  (void)ask_running_copy(folder, kHandoverRequest, std::chrono::steady_clock::now() + kAnswerWithin, ignored);
  int code = 0;
  for (int attempt = 0; attempt < std::max(1, timing.restart_attempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(timing.restart_pause);
    if (take_lock(*lock, code)) return guard_with(folder, std::move(lock).value());
    if (code != EWOULDBLOCK && code != EINTR) return error(instance_error(folder, code));
  }
  // The running copy stays: it comes forward instead.
  if (Status asked = ask_until_answered(folder, kShowRequest, std::chrono::steady_clock::now() + kAnswerWithin); !asked)
    return error(asked.error());
  return std::unique_ptr<InstanceGuard>();
}

ShowListener::ShowListener(InstanceGuard& guard)
    : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), listener_(guard.take_listener()), owner_(guard.owner()) {
  thread_ = std::thread([this] { run(); });
}

ShowListener::ShowListener(InstanceGuard& guard, std::function<void()> on_show, std::function<void()> on_handover)
    : ShowListener(guard) {
  attach(std::move(on_show), std::move(on_handover));
}

void ShowListener::attach(std::function<void()> on_show, std::function<void()> on_handover) {
  std::lock_guard lock(mutex_);
  on_show_ = std::move(on_show);
  on_handover_ = std::move(on_handover);
  attached_ = true;
  if (std::exchange(handover_waiting_, false)) answer(true);
  if (std::exchange(show_waiting_, false)) answer(false);
}

bool ShowListener::deliver(bool handover) {
  std::lock_guard lock(mutex_);
  if (attached_) answer(handover);
  else (handover ? handover_waiting_ : show_waiting_) = true;
  return handover && attached_ && on_handover_;
}

// A handover asked of a copy that cannot hand over brings it forward instead.
void ShowListener::answer(bool handover) {
  if (handover && on_handover_) on_handover_();
  else if (on_show_) on_show_();
}

void ShowListener::stop() {
  const uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // The thread has ended: nothing else uses the socket.
  listener_.reset();
}

ShowListener::~ShowListener() {
  stop();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void ShowListener::run() {
  const int listen_fd = listener_.get();
  const uid_t owner = owner_;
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
    // Another user's connection asks nothing of us. The asking copy ends only once it knows its
    // request was taken: handed to the window, or kept for it.
    const bool handing_over = trusted && deliver(request == kHandoverRequest);
    if (trusted && request != 0) (void)::send(client, &kTaken, 1, MSG_NOSIGNAL);
    ::close(client);
    // This copy ends for its successor: it takes no later request (the queued ones are reset,
    // and their copies wait for the lock).
    if (handing_over) {
      listener_.reset();
      return;
    }
  }
}

}  // namespace mardelion
