#pragma once
// Where the settings file lives and how it is read and written.
//
// The folder is "Mardelion" in $XDG_CONFIG_HOME, else in ~/.config, else in the per-user
// temporary folder (then the temporary folder too is a private folder). Wherever it lies it is
// opened as a private folder: the user's own, 0700, not a link, unless the user made the link
// and no one else can swap it (the folder holding it is the user's alone, or sticky). In a
// configuration folder where others may create entries, a link they planted at "Mardelion" or at
// "settings.json" is never followed: nothing is read or written there, what is there is kept, and
// the run says its settings are unreadable. Each save writes a new file of a fresh name in that folder (created
// exclusively, never through a link) and renames it over "settings.json" (platform/files.hpp),
// so a crash mid-write never leaves half a file and nothing left there by an earlier run stands
// in the way; folders are made 0700 and files 0600. The file is read only up to 1 MiB.
//
// A copy elevated through pkexec or sudo keeps the invoking user's file, and reads and writes it
// only with that user's rights (platform/as_user.hpp): a link planted in that user's folder can
// never lead root's write elsewhere. Any other copy run as root keeps root's own file, in the
// home of root's account, whatever its environment says. Without elevation the work is done
// with plain calls.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "platform/as_user.hpp"
#include "result.hpp"

namespace mardelion {

// Makes a fresh six-digit access code.
using AccessCodeMaker = std::function<std::string()>;

// A settings folder, and how many of its last components must be private folders of the user's
// (the settings folder itself at least).
struct SettingsFolder {
  SettingsFolder(std::filesystem::path folder, size_t private_parts = 1)
      : path(std::move(folder)), private_depth(private_parts) {}
  std::filesystem::path path;
  size_t private_depth = 1;
};

// The settings folder for the given environment values (null = not set). An empty or
// relative XDG_CONFIG_HOME is ignored, as the base-directory convention says.
// `temp_folder` is asked only when neither variable gives a folder; the temporary folder and
// the settings folder in it are then private.
Result<SettingsFolder> settings_folder_for(
    const char* xdg_config_home, const char* home,
    const std::function<Result<std::filesystem::path>()>& temp_folder);

// Where this copy's settings live, and whose rights they are read and written with: the
// process's own environment; as root, the home of the invoking user's account (and that
// account), else of root's own (platform::folder_variables).
struct SettingsPlace {
  SettingsFolder folder;
  std::optional<platform::UserAccount> user;  // none: this process itself
};
Result<SettingsPlace> settings_place();

// What loading may do to a file it cannot use. The screenshot mode never changes the file.
enum class SettingsRead { MoveAsideWhatCannotBeRead, LeaveTheFileAlone };

struct LoadedSettings {
  LoadedSettings(Settings loaded = {}, bool may_save_file = true)
      : settings(std::move(loaded)), may_save(may_save_file) {}
  Settings settings;
  // False when settings exist but could not be read and are still in the file's place: saving
  // would destroy them, so the run keeps its changes in memory only.
  bool may_save = true;
  // When they were left unread on purpose, because another user could have replaced them: why,
  // where, and what to do.
  std::optional<std::string> left_unread;
};

// What the window says once, at start, when the file could not be read and is left as it is
// (its own left_unread when it was so on purpose).
inline constexpr const char* kUnreadableSettingsText =
    "réglages illisibles : vos changements ne seront pas enregistrés pour cette session";

// Reads "settings.json" in `folder` with the rights of `user` (none: this process); never
// fails, never waits. A missing file gives the defaults. A file read whole that does not parse,
// or is larger than 1 MiB, also gives the defaults, and is first moved aside to
// "settings.json.invalid" (or ".invalid.2", ".3"…: an earlier one is kept) so that the next save
// cannot destroy what the user had (unless `mode` leaves it alone). The user's own symbolic link
// to a regular file of that user is read through; one to anything else is moved aside likewise.
// A file that cannot be opened or read (no right, an I/O error), a pipe, device, socket or folder
// in the file's place, and a folder, link or name another user made or could swap, give the
// defaults and stay where they are; for the last, `left_unread` says why. Whatever could not be read
// and was not moved aside (the reader failed or was killed included) is never saved over.
// A code that is not exactly six bytes is replaced by `new_code()`.
LoadedSettings load_settings_from(const SettingsFolder& folder, const AccessCodeMaker& new_code,
                                  SettingsRead mode = SettingsRead::MoveAsideWhatCannotBeRead,
                                  const std::optional<platform::UserAccount>& user = std::nullopt,
                                  const platform::UserWorkRunner& run = platform::run_as_user);

// Writes `settings` as "settings.json" in `folder` with the rights of `user` (none: this
// process), creating the folder and its parents (0700); when that name is the user's own link to
// a regular file of that user, the file it names is replaced and the link kept. A pipe, device,
// socket or folder in the file's place, another user's link there, and a settings folder that
// is not the user's private folder are refused with a French text; a failed system call gives
// "message (os error N)".
Status save_settings_to(const SettingsFolder& folder, const Settings& settings,
                        const std::optional<platform::UserAccount>& user = std::nullopt);

// The two above with `settings_place()` and the system's access-code generator. Without a
// usable folder, loading gives the defaults and saving fails.
LoadedSettings load_settings(SettingsRead mode = SettingsRead::MoveAsideWhatCannotBeRead);
Status save_settings(const Settings& settings);

}  // namespace mardelion
