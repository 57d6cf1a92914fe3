#pragma once
// The per-user temporary folder, where memory dumps, exports, reports and update downloads
// are written: "mardelion/tmp" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
// It lies in the user's own home, so no other user can take its name first, as one could with
// a fixed name in the shared /tmp; not in the runtime folder either, a small memory-backed
// folder that one dump would fill. It is made 0700 and used only when it is a real folder of
// the user's (checked on its open descriptor); its files are made without following links.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/files_as_user.hpp"
#include "result.hpp"

namespace mardelion::platform {

// "<cache>/mardelion/tmp" for these environment values (null = not set): the cache folder is
// XDG_CACHE_HOME when absolute, else HOME/.cache when HOME is absolute; nothing otherwise.
std::optional<std::filesystem::path> temp_folder_in(const char* xdg_cache_home, const char* home);

// The temporary folder of the user this copy works for, with whose rights it is written: for a
// copy elevated through pkexec or sudo, the invoking user's (what it writes there is the user's, who
// asked for it and can open it). Not made yet.
Result<UserFolder> user_temp_folder();

// This process's own temporary folder, made and checked: for what it writes with its own rights
// and hands only to itself or to a copy elevated by itself (the update download). A copy run
// as root has root's own, in the home of root's account.
Result<std::filesystem::path> private_temp_folder();

// Writes `bytes` as the file `name` (a plain file name, no folder part) of the user's temporary
// folder, with that user's rights, and returns its full path (files_as_user.hpp): a file of
// that name, or a link planted there, is replaced whole, and a failed write leaves neither a
// partial file nor a temporary one.
Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes);

}  // namespace mardelion::platform
