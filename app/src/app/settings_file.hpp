#pragma once
// Where the settings file lives and how it is read and written.
//
// The folder is "Mardelion" in $XDG_CONFIG_HOME, else in ~/.config, else in the per-user
// temporary folder. Each save writes a new file of a fresh name in that folder (created
// exclusively, never through a link) and renames it over "settings.json", so a crash mid-write
// never leaves half a file and nothing left there by an earlier run stands in the way; folders
// are made 0700 and files 0600. The file is read only up to 1 MiB.
//
// A copy elevated through pkexec keeps the invoking user's file, and reads and writes it only
// with that user's rights (platform/as_user.hpp): a link planted in that user's folder can never
// lead root's write elsewhere. Without elevation the work is done with plain calls.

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

// The settings folder for the given environment values (null = not set). An empty or
// relative XDG_CONFIG_HOME is ignored, as the base-directory convention says.
// `temp_folder` is asked only when neither variable gives a folder.
// The temporary folder is refused (an error) when it is not the user's own.
Result<std::filesystem::path> settings_folder_for(
    const char* xdg_config_home, const char* home,
    const std::function<Result<std::filesystem::path>()>& temp_folder);

// Where this copy's settings live, and whose rights they are read and written with: the
// process's own environment; for an elevated copy the invoking user's home and account.
struct SettingsPlace {
  std::filesystem::path folder;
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
};

// What the window says once, at start, when the file could not be read and is left as it is.
inline constexpr const char* kUnreadableSettingsText =
    "réglages illisibles : vos changements ne seront pas enregistrés pour cette session";

// Reads "settings.json" in `folder` with the rights of `user` (none: this process); never
// fails, never waits. A missing file gives the defaults. A file that exists but cannot be
// read or parsed, or is larger than 1 MiB, also gives the defaults, and is first moved aside to
// "settings.json.invalid" (replacing an older one) so that the next save cannot destroy what
// the user had (unless `mode` leaves it alone). A symbolic link to a regular file of that user
// is read through; a link to anything else counts as unreadable. A pipe, device, socket or
// folder in the file's place gives the defaults and stays where it is. Whatever could not be
// read and was not moved aside (the reader failed or was killed included) is never saved over.
// A code that is not exactly six bytes is replaced by `new_code()`.
LoadedSettings load_settings_from(const std::filesystem::path& folder, const AccessCodeMaker& new_code,
                                  SettingsRead mode = SettingsRead::MoveAsideWhatCannotBeRead,
                                  const std::optional<platform::UserAccount>& user = std::nullopt,
                                  const platform::UserWorkRunner& run = platform::run_as_user);

// Writes `settings` as "settings.json" in `folder` with the rights of `user` (none: this
// process), creating the folder and its parents (0700); when that name is a link to a regular
// file of that user, the file it names is replaced and the link kept. A pipe, device, socket or
// folder in the file's place is refused with a French text; a failed system call gives
// "message (os error N)".
Status save_settings_to(const std::filesystem::path& folder, const Settings& settings,
                        const std::optional<platform::UserAccount>& user = std::nullopt);

// The two above with `settings_place()` and the system's access-code generator. Without a
// usable folder, loading gives the defaults and saving fails.
LoadedSettings load_settings(SettingsRead mode = SettingsRead::MoveAsideWhatCannotBeRead);
Status save_settings(const Settings& settings);

}  // namespace mardelion
