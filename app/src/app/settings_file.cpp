#include "app/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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
// A link that another user made, or could swap (platform/private_folder.hpp): nothing is read or
// written through it, and it is kept.
constexpr int kNotTrusted = platform::kOwnWorkCodes + 5;
// A file of several names, one of which another user may have made: not read, and kept.
constexpr int kOtherNames = platform::kOwnWorkCodes + 6;

// The settings work below runs with the user's rights, possibly in a child forked from this
// threaded process (platform/as_user.hpp): system calls only, on buffers prepared before.

// Whether `name` in the open folder `dir` is the user's own symbolic link (is_own_link_at) whose
// final target is a regular file of this user: such a link (a configuration kept with the user's
// other files) is read and written through.
bool is_link_to_own_file(int dir, const char* name, gid_t own_group) noexcept {
  struct stat target {};
  return platform::is_own_link_at(dir, name, own_group) && ::fstatat(dir, name, &target, 0) == 0 && S_ISREG(target.st_mode) &&
         target.st_uid == ::geteuid();
}

// Opens `name` of the open folder `dir` for reading, without ever waiting on a pipe: a regular
// file, or a link to a regular file of this user; checked again on the open descriptor. A link
// that another user made is not even looked through, and a file of several names is trusted only
// where no other user can have made one of them.
int open_own_file(int dir, const char* name, gid_t own_group, int& fd) noexcept {
  struct stat entry {};
  if (::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(entry.st_mode) && !platform::is_own_link_at(dir, name, own_group)) return kNotTrusted;
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return kNotAFile;
  fd = ::openat(dir, name,
                O_RDONLY | O_NONBLOCK | O_CLOEXEC | (is_link_to_own_file(dir, name, own_group) ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  struct stat opened {};
  int code = kNotOwnFile;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()) {
    const bool names_trusted =
        platform::extra_links_are_the_users(fd, opened, own_group, platform::hard_links_protected());
    code = names_trusted ? 0 : kOtherNames;
  }
  if (code == 0) return 0;
  ::close(fd);
  fd = -1;
  return code;
}

// The settings folder, opened as every writer opens its folder (a failure told to the caller with
// the folder it concerns); a name taken by something that is no folder says so.
int open_settings_folder(const platform::FolderSteps& steps, const char* folder, int& dir,
                         UserWorkReply& reply) noexcept {
  dir = platform::open_folder_steps(steps, reply);
  if (dir >= 0) return 0;
  struct stat info {};
  if (-dir == ENOTDIR && ::lstat(folder, &info) == 0 && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode))
    return kNotAFolder;
  return -dir;
}

int read_settings_work(const platform::FolderSteps& steps, const char* folder, UserWorkReply& reply) noexcept {
  int dir = -1;
  if (const int code = open_settings_folder(steps, folder, dir, reply); code != 0)
    return code == kNotAFolder ? ENOTDIR : code;
  int fd = -1;
  const int opened = open_own_file(dir, kFileName, steps.own_group, fd);
  ::close(dir);
  if (opened != 0) return opened;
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

// "settings.json.invalid", else "settings.json.invalid.2", ".3"… : a name nothing holds yet.
constexpr int kAsideNames = 1000;

// Renames `name` to the first free aside name, never over an earlier one.
int rename_to_free_aside(int dir, const char* name) noexcept {
  char aside[64];
  const size_t base = std::strlen(kAsideName);
  std::memcpy(aside, kAsideName, base + 1);
  for (int n = 1; n <= kAsideNames; ++n) {
    if (n > 1) {
      aside[base] = '.';
      *std::to_chars(aside + base + 1, aside + sizeof aside - 1, n).ptr = '\0';
    }
    if (::renameat2(dir, name, dir, aside, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) continue;
    // A file system without that flag: the free name is looked for first.
    if (errno != EINVAL) return errno;
    struct stat taken {};
    if (::fstatat(dir, aside, &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    return ::renameat(dir, name, dir, aside) == 0 ? 0 : errno;
  }
  return EEXIST;
}

// Only a file (or a link) is moved aside: a pipe or a folder there is no data of the user's.
int move_aside_work(const platform::FolderSteps& steps, const char* folder, UserWorkReply& reply) noexcept {
  int dir = -1;
  if (const int code = open_settings_folder(steps, folder, dir, reply); code != 0) return code;
  struct stat entry {};
  int code = 0;
  if (::fstatat(dir, kFileName, &entry, AT_SYMLINK_NOFOLLOW) != 0) code = errno;
  else if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) code = kNotAFile;
  else code = rename_to_free_aside(dir, kFileName);
  ::close(dir);
  return code;
}

// Everything a save needs, prepared before the work runs.
struct SaveJob {
  platform::FolderSteps steps;
  std::string folder;
  std::vector<std::string> temp_names;  // fresh names, tried in turn
  std::string text;
};

// Through a link to the user's own file, the file it names is replaced and the link stays: the
// new file goes beside it (a rename stays within one file system).
int save_through_link(int dir, const SaveJob& job) noexcept {
  int fd = -1;
  if (open_own_file(dir, kFileName, job.steps.own_group, fd) != 0) return -1;
  char own[32];
  platform::descriptor_path(fd, own);
  char target[PATH_MAX + 1];
  const ssize_t length = ::readlink(own, target, PATH_MAX);
  const int code = length > 0 ? 0 : errno ? errno : EIO;
  ::close(fd);
  if (code != 0) return code;
  target[length] = '\0';
  char* slash = std::strrchr(target, '/');
  if (!slash) return EIO;
  *slash = '\0';
  const int target_dir = ::open(slash == target ? "/" : target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (target_dir < 0) return errno;
  const int saved = platform::write_replacing_at(target_dir, job.temp_names, slash + 1, job.text, 0600, false);
  ::close(target_dir);
  return saved;
}

int save_settings_work(const SaveJob& job, UserWorkReply& reply) noexcept {
  int dir = -1;
  if (const int code = open_settings_folder(job.steps, job.folder.c_str(), dir, reply); code != 0) return code;
  // The user's own link to anything but the user's own file is itself replaced (a rename never
  // follows it); another user's link is left as it is.
  struct stat entry {};
  int code = -1;
  if (::fstatat(dir, kFileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(entry.st_mode)) {
    if (!S_ISLNK(entry.st_mode)) code = kNotAFile;
    else if (!platform::is_own_link_at(dir, kFileName, job.steps.own_group)) code = kNotTrusted;
    else if (is_link_to_own_file(dir, kFileName, job.steps.own_group)) code = save_through_link(dir, job);
  }
  if (code < 0) code = platform::write_replacing_at(dir, job.temp_names, kFileName, job.text, 0600, false);
  ::close(dir);
  return code;
}

// Why settings were left unread on purpose (another user could have replaced them), naming `at`
// (the folder or file at fault, by `code`), and what to do: the reason and the folder first, as
// a notice shows its first lines.
std::string left_unread_text(const fs::path& at, int code) {
  const std::string holder = platform::folder_of(at).string();
  std::string why, remedy;
  switch (code) {
    case platform::kOpenFolder:
      why = fmt::format("un autre utilisateur peut écrire dans le dossier {} et aurait pu les remplacer", holder);
      remedy = fmt::format("Retirez-lui ce droit (chmod go-w {})", holder);
      break;
    case platform::kForeignHolder:
      // Only its owner may change its rights: the user can only go elsewhere.
      why = fmt::format("le dossier {} est à un autre utilisateur, qui aurait pu les remplacer", holder);
      remedy = "Choisissez un dossier de configuration à vous (XDG_CONFIG_HOME)";
      break;
    case platform::kForeignFolder:
      why = fmt::format("le dossier {} est à un autre utilisateur, qui aurait pu les remplacer", at.string());
      remedy = "Renommez-le, ou choisissez un dossier de configuration à vous (XDG_CONFIG_HOME)";
      break;
    case platform::kSwappableFolder:
      why = fmt::format("{} est à un autre utilisateur, dans un dossier où chacun écrit : il aurait pu les remplacer",
                        at.string());
      remedy = "Choisissez un dossier de configuration à vous (XDG_CONFIG_HOME)";
      break;
    case kOtherNames:
      why = fmt::format("{} a d'autres noms (liens physiques) : un autre utilisateur aurait pu les remplacer", at.string());
      remedy = "Remplacez-le par une copie de lui-même";
      break;
    default:  // a link: ELOOP, kNotTrusted
      why = fmt::format("{} est un lien symbolique d'un autre utilisateur, qui aurait pu les remplacer", at.string());
      remedy = "Supprimez ce lien";
      break;
  }
  return fmt::format("réglages non lus : {}. Vos changements ne seront pas enregistrés pour cette session. {}, puis "
                     "relancez Mardelion",
                     why, remedy);
}

// The way to the settings folder: a private folder of the user's, which may be the user's own
// link (a configuration kept with the user's other files).
platform::FolderSteps settings_steps(const SettingsFolder& folder, bool make_missing,
                                     const std::optional<platform::UserAccount>& user) {
  platform::FolderSteps steps = platform::folder_steps(folder.path, folder.private_depth, make_missing, 0700,
                                                       platform::own_group_for(user));
  steps.last_may_be_own_link = true;
  return steps;
}

}  // namespace

Result<SettingsFolder> settings_folder_for(const char* xdg_config_home, const char* home,
                                           const std::function<Result<fs::path>()>& temp_folder) {
  if (const auto config = platform::user_config_folder(xdg_config_home, home)) return SettingsFolder(*config / kFolderName, 1);
  auto temp = temp_folder();
  if (!temp) return error(temp.error());
  // The temporary folder and the settings folder in it are private folders of the user's.
  return SettingsFolder(temp.value() / kFolderName, 2);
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
  // A copy run as root keeps the invoking user's file, else root's own; never one its
  // environment names.
  auto values = platform::folder_variables(user.value());
  if (!values) return error(values.error());
  auto folder = settings_folder_for(values->config_home.c_str(), values->home.c_str(), temp_folder);
  if (!folder) return error(folder.error());
  return SettingsPlace{std::move(folder).value(), std::move(user).value()};
}

LoadedSettings load_settings_from(const SettingsFolder& folder, const AccessCodeMaker& new_code, SettingsRead mode,
                                  const std::optional<platform::UserAccount>& user,
                                  const platform::UserWorkRunner& run) {
  // Reading makes nothing above a private folder.
  const platform::FolderSteps steps = settings_steps(folder, false, user);
  const std::string path = folder.path.string();
  LoadedSettings loaded;
  // What cannot be read is kept for the user under another name; the file may then be written
  // anew. When it cannot be moved, writing would destroy it: this run never saves.
  const auto move_aside = [&] {
    bool moved = false;
    if (mode == SettingsRead::MoveAsideWhatCannotBeRead) {
      auto done = run(user, [&](UserWorkReply& reply) { return move_aside_work(steps, path.c_str(), reply); });
      moved = done && done->code == 0;
    }
    loaded.may_save = moved;
  };
  auto read = run(user, [&](UserWorkReply& reply) { return read_settings_work(steps, path.c_str(), reply); });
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
      // Read whole but too large, or a link to anything but the user's own file: no settings of
      // ours, kept aside. A link in the place of a folder on the way is one that another user
      // made, or could swap (below).
      case kTooLarge:
      case kNotOwnFile:
      case ELOOP:
        if (const auto on_the_way = platform::failed_folder_told(steps, read->bytes)) {
          loaded.may_save = false;
          loaded.left_unread = left_unread_text(*on_the_way, ELOOP);
        } else {
          move_aside();
        }
        break;
      // A folder, a link or a name that another user made, or could swap: nothing is read from
      // there, what is there is kept, and the run says why.
      case platform::kForeignFolder:
      case platform::kSwappableFolder:
      case platform::kOpenFolder:
      case platform::kForeignHolder:
        loaded.may_save = false;
        loaded.left_unread = left_unread_text(platform::failed_folder_told(steps, read->bytes).value_or(folder.path),
                                              read->code);
        break;
      case kNotTrusted:
      case kOtherNames:
        loaded.may_save = false;
        loaded.left_unread = left_unread_text(folder.path / kFileName, read->code);
        break;
      // Something that holds no data of the user's (a pipe, a device, a folder), or a file that
      // could not be opened or read (no right, an I/O error): the user's settings may well be
      // in it, so it is left as it is and never replaced.
      default:
        loaded.may_save = false;
        break;
    }
  }
  if (loaded.settings.lan_code.size() != 6) loaded.settings.lan_code = new_code();
  return loaded;
}

Status save_settings_to(const SettingsFolder& folder, const Settings& settings,
                        const std::optional<platform::UserAccount>& user) {
  SaveJob job;
  job.steps = settings_steps(folder, true, user);
  job.folder = folder.path.empty() ? std::string(".") : folder.path.string();
  job.temp_names = platform::temporary_names();
  job.text = serialize_settings(settings);
  auto saved = platform::run_as_user(user, [&](UserWorkReply& reply) { return save_settings_work(job, reply); });
  if (!saved) return error(saved.error());
  const fs::path failed = platform::failed_folder_told(job.steps, saved->bytes).value_or(folder.path);
  switch (saved->code) {
    case 0:
      return ok_status();
    case kNotAFile:
      return error(fmt::format("{} n'est pas un fichier ordinaire", (folder.path / kFileName).string()));
    case kNotAFolder:
      return error(fmt::format("{} n'est pas un dossier", folder.path.string()));
    case kNotTrusted:
      return error(fmt::format("{} est un lien symbolique d'un autre utilisateur : il n'est pas suivi",
                               (folder.path / kFileName).string()));
    case platform::kForeignFolder:
    case platform::kSwappableFolder:
    case platform::kOpenFolder:
    case platform::kForeignHolder:
    case ELOOP:
      return error(platform::private_folder_error(failed, saved->code));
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
