#include "app/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <vector>

#include "lan_random.hpp"
#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "platform/files_as_user.hpp"
#include "platform/private_folder.hpp"
#include "platform/temp_folder.hpp"
#include "win/error_text.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;
using platform::UserWorkReply;

constexpr const char* kFolderName = "Mardelion";
constexpr const char* kFileName = "settings.json";
constexpr const char* kAsideName = "settings.json.invalid";
// Settings are a few kilobytes; anything much larger is no settings file of ours, and reading it
// whole would cost its size in memory (a sparse file of gigabytes costs no disk).
constexpr size_t kReadLimit = 1 << 20;

// What the settings work may answer beyond errno values.
constexpr int kNotAFile = platform::kOwnWorkCodes + 1;    // a pipe, device, socket or folder in the file's place
constexpr int kNotOwnFile = platform::kOwnWorkCodes + 2;  // reached, but not a regular file of this user
constexpr int kNotAFolder = platform::kOwnWorkCodes + 3;  // the settings folder's name is taken by something else
constexpr int kTooLarge = platform::kOwnWorkCodes + 4;    // beyond kReadLimit

// The settings work below runs with the user's rights, possibly in a child forked from this
// threaded process (platform/as_user.hpp): system calls only, on buffers prepared before.

// Whether `path` is a symbolic link whose final target is a regular file of this user: such a
// link (a configuration kept with the user's other files) is read and written through.
bool is_link_to_own_file(const char* path) noexcept {
  struct stat link {};
  struct stat target {};
  return ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path, &target) == 0 &&
         S_ISREG(target.st_mode) && target.st_uid == ::geteuid();
}

// Opens what `path` names for reading, without ever waiting on a pipe: a regular file, or a
// link to a regular file of this user; checked again on the open descriptor.
int open_own_file(const char* path, int& fd) noexcept {
  struct stat entry {};
  if (::lstat(path, &entry) != 0) return errno;
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return kNotAFile;
  fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (is_link_to_own_file(path) ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()) return 0;
  ::close(fd);
  fd = -1;
  return kNotOwnFile;
}

int read_settings_work(const char* path, UserWorkReply& reply) noexcept {
  int fd = -1;
  if (const int code = open_own_file(path, fd); code != 0) return code;
  struct stat info {};
  int code = ::fstat(fd, &info) != 0 ? errno : static_cast<size_t>(info.st_size) > kReadLimit ? kTooLarge : 0;
  char buffer[8192];
  // The limit holds also for a file that grows while it is read.
  for (size_t total = 0; code == 0;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) code = errno;
      break;
    }
    total += static_cast<size_t>(n);
    if (total > kReadLimit) code = kTooLarge;
    else if (!reply.send(std::string_view(buffer, static_cast<size_t>(n)))) code = EPIPE;
  }
  ::close(fd);
  return code;
}

// Only a file (or a link) is moved aside: a pipe or a folder there is no data of the user's,
// and moving it would replace what an earlier move put aside.
int move_aside_work(const char* path, const char* aside) noexcept {
  struct stat entry {};
  if (::lstat(path, &entry) != 0) return errno;
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return kNotAFile;
  return ::rename(path, aside) == 0 ? 0 : errno;
}

// Everything a save needs, prepared before the work runs.
struct SaveJob {
  std::vector<std::string> folders;  // the settings folder and its parents, outermost first
  std::string file;
  std::string folder;
  std::vector<std::string> temp_names;  // fresh names, tried in turn
  std::string text;
};

// Writes the text to a new file of a fresh name in `folder` (created exclusively: nothing
// already there is opened, a stale file or a link no more than a pipe) and renames it over
// `destination`. A failed save removes its own temporary file.
int write_and_rename(const char* folder, const std::vector<std::string>& temp_names, const char* destination,
                     std::string_view text) noexcept {
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  int fd = -1;
  size_t used = 0;
  for (; used < temp_names.size(); ++used) {
    fd = ::openat(dir, temp_names[used].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    const int code = used < temp_names.size() ? errno : EEXIST;
    ::close(dir);
    return code;
  }
  const char* temp = temp_names[used].c_str();
  int code = platform::write_all_code(fd, text);
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::renameat(dir, temp, AT_FDCWD, destination) != 0) code = errno;
  if (code != 0) ::unlinkat(dir, temp, 0);
  ::close(dir);
  return code;
}

int save_settings_work(const SaveJob& job, UserWorkReply&) noexcept {
  for (const auto& folder : job.folders) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat folder {};
  if (::stat(job.folders.back().c_str(), &folder) != 0) return errno;
  if (!S_ISDIR(folder.st_mode)) return kNotAFolder;

  // Through a link to the user's own file, the file it names is replaced and the link stays;
  // a link to anything else is itself replaced (a rename never follows it).
  struct stat entry {};
  if (::lstat(job.file.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) {
    if (!S_ISLNK(entry.st_mode)) return kNotAFile;
    int fd = -1;
    if (is_link_to_own_file(job.file.c_str()) && open_own_file(job.file.c_str(), fd) == 0) {
      char own[32];
      platform::descriptor_path(fd, own);
      char target[PATH_MAX + 1];
      const ssize_t length = ::readlink(own, target, PATH_MAX);
      const int code = length > 0 ? 0 : errno ? errno : EIO;
      ::close(fd);
      if (code != 0) return code;
      target[length] = '\0';
      // Its temporary file goes beside it: a rename stays within one file system.
      char target_folder[PATH_MAX + 1];
      std::memcpy(target_folder, target, static_cast<size_t>(length) + 1);
      char* slash = std::strrchr(target_folder, '/');
      if (slash == target_folder) slash[1] = '\0';
      else if (slash) *slash = '\0';
      return write_and_rename(target_folder, job.temp_names, target, job.text);
    }
  }
  return write_and_rename(job.folder.c_str(), job.temp_names, job.file.c_str(), job.text);
}

}  // namespace

Result<fs::path> settings_folder_for(const char* xdg_config_home, const char* home,
                                     const std::function<Result<fs::path>()>& temp_folder) {
  if (const auto config = platform::user_config_folder(xdg_config_home, home)) return *config / kFolderName;
  auto temp = temp_folder();
  if (!temp) return temp;
  return temp.value() / kFolderName;
}

Result<SettingsPlace> settings_place() {
  auto user = platform::invoking_user();
  if (!user) return error(user.error());
  // Without a configuration folder: "Mardelion" in the user's temporary folder.
  const auto temp_folder = []() -> Result<fs::path> {
    auto temp = platform::user_temp_folder();
    if (!temp) return error(temp.error());
    return temp->path;
  };
  // A copy elevated through pkexec runs with root's environment: the invoking user's own file is
  // the one to read and keep.
  auto folder = user.value() ? settings_folder_for(nullptr, user.value()->home.c_str(), temp_folder)
                             : settings_folder_for(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), temp_folder);
  if (!folder) return error(folder.error());
  return SettingsPlace{std::move(folder).value(), std::move(user).value()};
}

LoadedSettings load_settings_from(const fs::path& folder, const AccessCodeMaker& new_code, SettingsRead mode,
                                  const std::optional<platform::UserAccount>& user,
                                  const platform::UserWorkRunner& run) {
  const std::string file = (folder / kFileName).string();
  const std::string aside = (folder / kAsideName).string();
  LoadedSettings loaded;
  // What cannot be read is kept for the user under another name; the file may then be written
  // anew. When it cannot be moved, writing would destroy it: this run never saves.
  const auto move_aside = [&] {
    bool moved = false;
    if (mode == SettingsRead::MoveAsideWhatCannotBeRead) {
      auto done = run(user, [&](UserWorkReply&) { return move_aside_work(file.c_str(), aside.c_str()); });
      moved = done && done->code == 0;
    }
    loaded.may_save = moved;
  };
  auto read = run(user, [&](UserWorkReply& reply) { return read_settings_work(file.c_str(), reply); });
  if (!read) {
    // The reader failed, was stopped or killed: what the file holds is unknown, so it is neither
    // moved nor replaced.
    loaded.may_save = false;
  } else {
    switch (read->code) {
      case 0:
        if (auto parsed = deserialize_settings(read->bytes)) loaded.settings = std::move(parsed).value();
        else move_aside();
        break;
      // Nothing there.
      case ENOENT:
      case ENOTDIR:
        break;
      // Something that holds no data of the user's (a pipe, a device, a folder): left as it is,
      // and never replaced.
      case kNotAFile:
        loaded.may_save = false;
        break;
      default:
        move_aside();
        break;
    }
  }
  if (loaded.settings.lan_code.size() != 6) loaded.settings.lan_code = new_code();
  return loaded;
}

Status save_settings_to(const fs::path& folder, const Settings& settings,
                        const std::optional<platform::UserAccount>& user) {
  SaveJob job;
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial != partial.root_path()) job.folders.push_back(partial.string());
  }
  if (job.folders.empty()) job.folders.push_back(folder.string());
  job.folder = folder.empty() ? std::string(".") : folder.string();
  job.file = (folder / kFileName).string();
  job.temp_names = platform::temporary_names(kFileName);
  job.text = serialize_settings(settings);
  auto saved = platform::run_as_user(user, [&](UserWorkReply& reply) { return save_settings_work(job, reply); });
  if (!saved) return error(saved.error());
  switch (saved->code) {
    case 0:
      return ok_status();
    case kNotAFile:
      return error(fmt::format("{} n'est pas un fichier ordinaire", job.file));
    case kNotAFolder:
      return error(fmt::format("{} n'est pas un dossier", folder.string()));
    default:
      return error(os_error_text(saved->code));
  }
}

LoadedSettings load_settings(SettingsRead mode) {
  const auto place = settings_place();
  if (!place) {
    Settings settings;
    settings.lan_code = new_access_code();
    return settings;
  }
  return load_settings_from(place->folder, new_access_code, mode, place->user);
}

Status save_settings(const Settings& settings) {
  const auto place = settings_place();
  if (!place) return error(place.error());
  return save_settings_to(place->folder, settings, place->user);
}

}  // namespace mardelion
