#include "app/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>

#include "lan_random.hpp"
#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "platform/privileges.hpp"
#include "platform/temp_folder.hpp"
#include "platform/user_account.hpp"
#include "win/error_text.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "Mardelion";
constexpr const char* kFileName = "settings.json";
constexpr const char* kTempName = "settings.json.tmp";
constexpr const char* kAsideName = "settings.json.invalid";

// Creates `folder` and every missing parent, each 0700 (and the owner's, when given).
Status make_folders(const fs::path& folder, std::optional<uid_t> owner) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      if (owner) (void)::lchown(partial.c_str(), *owner, static_cast<gid_t>(-1));
      continue;
    }
    const int code = errno;
    if (code != EEXIST) return error(os_error_text(code));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return error(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return error(os_error_text(ENOTDIR));
  return ok_status();
}

enum class ReadOutcome { Missing, Unreadable, Read };

// Whether `path` is a symbolic link whose final target is a regular file of this user: such a
// link (a configuration kept with the user's other files) is read and written through.
bool is_link_to_own_file(const fs::path& path) {
  struct stat link {};
  struct stat target {};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0 &&
         S_ISREG(target.st_mode) && target.st_uid == ::getuid();
}

// The whole file, without waiting on a FIFO. A symbolic link is followed only to a regular
// file of this user.
ReadOutcome read_whole_file(const fs::path& path, std::string& bytes) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (is_link_to_own_file(path) ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
  struct stat st {};
  ReadOutcome outcome = ReadOutcome::Read;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    outcome = ReadOutcome::Unreadable;
  } else {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        outcome = ReadOutcome::Unreadable;
        break;
      }
    }
  }
  ::close(fd);
  return outcome;
}


}  // namespace

Result<fs::path> settings_folder_for(const char* xdg_config_home, const char* home,
                                     const std::function<Result<fs::path>()>& temp_folder) {
  if (const auto config = platform::user_config_folder(xdg_config_home, home)) return *config / kFolderName;
  auto temp = temp_folder();
  if (!temp) return temp;
  return temp.value() / kFolderName;
}

// A copy elevated through pkexec runs with root's environment: the invoking user's own file is
// the one to read and keep, and it stays that user's.
std::optional<uid_t> settings_owner() { return platform::elevation_invoker(); }

Result<fs::path> settings_folder() {
  if (const auto invoker = settings_owner()) {
    const auto account = platform::user_account(*invoker);
    if (!account) return error(fmt::format("utilisateur {} inconnu", *invoker));
    return settings_folder_for(nullptr, account->home.c_str(), platform::private_temp_folder);
  }
  return settings_folder_for(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), platform::private_temp_folder);
}

Settings load_settings_from(const fs::path& folder, const AccessCodeMaker& new_code, SettingsRead mode) {
  const fs::path file = folder / kFileName;
  std::string bytes;
  Settings settings;
  const auto move_aside = [&] {
    if (mode == SettingsRead::MoveAsideWhatCannotBeRead) ::rename(file.c_str(), (folder / kAsideName).c_str());
  };
  switch (read_whole_file(file, bytes)) {
    case ReadOutcome::Missing:
      break;
    case ReadOutcome::Unreadable:
      move_aside();
      break;
    case ReadOutcome::Read: {
      auto parsed = deserialize_settings(bytes);
      if (parsed) {
        settings = std::move(parsed).value();
      } else {
        move_aside();
      }
      break;
    }
  }
  if (settings.lan_code.size() != 6) settings.lan_code = new_code();
  return settings;
}

Status save_settings_to(const fs::path& folder, const Settings& settings, std::optional<uid_t> owner) {
  if (auto made = make_folders(folder, owner); !made) return made;
  // Through a link to the user's own file, the file it names is replaced and the link stays.
  fs::path destination = folder / kFileName;
  fs::path temp = folder / kTempName;
  if (is_link_to_own_file(destination)) {
    std::error_code failed;
    fs::path target = fs::canonical(destination, failed);
    if (failed) return error(os_error_text(failed.value()));
    temp = target.parent_path() / (target.filename().string() + ".tmp");
    destination = std::move(target);
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error(os_error_text(errno));
  Status written = platform::write_all(fd, serialize_settings(settings));
  // A leftover temporary file from an older run may have looser rights.
  if (written && ::fchmod(fd, 0600) != 0) written = error(os_error_text(errno));
  if (written && owner && ::fchown(fd, *owner, static_cast<gid_t>(-1)) != 0) written = error(os_error_text(errno));
  if (written && ::fsync(fd) != 0) written = error(os_error_text(errno));
  if (::close(fd) != 0 && written) written = error(os_error_text(errno));
  if (!written) return written;
  if (::rename(temp.c_str(), destination.c_str()) != 0) return error(os_error_text(errno));
  return ok_status();
}

Settings load_settings(SettingsRead mode) {
  const auto folder = settings_folder();
  if (!folder) {
    Settings settings;
    settings.lan_code = new_access_code();
    return settings;
  }
  return load_settings_from(folder.value(), new_access_code, mode);
}

Status save_settings(const Settings& settings) {
  const auto folder = settings_folder();
  if (!folder) return error(folder.error());
  return save_settings_to(folder.value(), settings, settings_owner());
}

}  // namespace mardelion
