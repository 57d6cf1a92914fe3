/*
 * Works out the per-user temporary folder, <cache>/mardelion/tmp, where the cache base comes from
 * xdg_base_folder given XDG_CACHE_HOME and HOME values. user_temp_folder resolves it for the
 * invoking user, and write_private_temp_file writes a mode-0600 file there. private_temp_folder
 * resolves it for this process itself and creates it.
 */
#include "platform/temp_folder.hpp"

#include "platform/as_user.hpp"
#include "platform/autostart.hpp"

namespace mardelion::platform {
namespace {

constexpr const char* kNoFolder = "aucun dossier temporaire : ni XDG_CACHE_HOME ni HOME ne donnent de dossier";

Result<std::filesystem::path> folder_or_error(std::optional<std::filesystem::path> folder) {
  if (!folder) return error(kNoFolder);
  return *folder;
}

}  // namespace

std::optional<std::filesystem::path> temp_folder_in(const char* xdg_cache_home, const char* home) {
  const auto cache = xdg_base_folder(xdg_cache_home, home, ".cache");
  if (!cache) return std::nullopt;
  // Gives nothing when neither value yields a base folder, which folder_or_error turns into
  // kNoFolder.
  return *cache / "mardelion" / "tmp";
}

Result<UserFolder> user_temp_folder() {
  auto user = invoking_user();
  if (!user) return error(user.error());
  auto values = folder_variables(user.value());
  if (!values) return error(values.error());
  // The values come from folder_variables for that user, not from this process's environment.
  auto path = folder_or_error(temp_folder_in(values->cache_home.c_str(), values->home.c_str()));
  if (!path) return error(path.error());
  return UserFolder{std::move(path).value(), std::move(user).value(), true};
}

Result<std::filesystem::path> private_temp_folder() {
  // This process's own: as root, root's own (folder_variables), never a user's it acts for.
  auto values = folder_variables(std::nullopt);
  if (!values) return error(values.error());
  auto path = folder_or_error(temp_folder_in(values->cache_home.c_str(), values->home.c_str()));
  if (!path) return path;
  // The folder is created here with no user attached, so callers receive a folder that exists.
  if (Status made = make_user_folder(UserFolder{*path, std::nullopt, true}); !made) return error(made.error());
  return path;
}

Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes) {
  auto folder = user_temp_folder();
  if (!folder) return error(folder.error());
  return write_user_file(*folder, name, bytes, 0600);
}

}  // namespace mardelion::platform
