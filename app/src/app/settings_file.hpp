#pragma once
// Where the settings file lives and how it is read and written.
//
// The folder is "Mardelion" in $XDG_CONFIG_HOME, else in ~/.config, else in the per-user
// temporary folder. The file is written through "settings.json.tmp" and a rename, so a
// crash mid-write never leaves half a file; folders are made 0700 and files 0600.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/settings.hpp"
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

// The settings folder for this process's environment.
Result<std::filesystem::path> settings_folder();

// What loading may do to a file it cannot use. The screenshot mode never changes the file.
enum class SettingsRead { MoveAsideWhatCannotBeRead, LeaveTheFileAlone };

// Reads "settings.json" in `folder`; never fails. A missing file gives the defaults. A file
// that exists but cannot be read or parsed also gives the defaults, and is first moved aside
// to "settings.json.invalid" (replacing an older one) so that the next save cannot destroy
// what the user had (unless `mode` leaves it alone). A symbolic link to a regular file of this
// user is read through; a link to anything else counts as unreadable. A code that is not
// exactly six bytes is replaced by `new_code()`.
Settings load_settings_from(const std::filesystem::path& folder, const AccessCodeMaker& new_code,
                           SettingsRead mode = SettingsRead::MoveAsideWhatCannotBeRead);

// Writes `settings` as "settings.json" in `folder`, creating the folder and its parents; when
// that name is a link to a regular file of this user, the file it names is replaced and the
// link kept. The error is "message (os error N)".
// `owner`: the user the folders and the file are given to (an elevated copy saving the
// invoking user's settings).
Status save_settings_to(const std::filesystem::path& folder, const Settings& settings,
                        std::optional<uid_t> owner = std::nullopt);

// The two above with `settings_folder()` and the system's access-code generator. Without a
// usable folder, loading gives the defaults and saving fails.
Settings load_settings(SettingsRead mode = SettingsRead::MoveAsideWhatCannotBeRead);
Status save_settings(const Settings& settings);

}  // namespace mardelion
