#pragma once
// A folder only its owner can reach: made 0700 when missing, refused when it is a link, a
// file, or owned by someone else, and brought back to 0700 when its mode drifted.

#include <sys/types.h>

#include <filesystem>

#include "result.hpp"

namespace mardelion::platform {

Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& folder, uid_t owner);

}  // namespace mardelion::platform
