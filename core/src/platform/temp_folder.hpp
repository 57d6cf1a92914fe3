#pragma once
// The per-user temporary folder, where memory dumps, exports and reports are written, and the
// one way of writing a whole file into it.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "result.hpp"

namespace mardelion::platform {

// "$TMPDIR/mardelion-<uid>" (TMPDIR unset or empty: /tmp), created with mode 0700. An
// existing one must be a real folder (not a link) owned by this user; its mode is brought
// back to 0700.
Result<std::filesystem::path> private_temp_folder();

// A folder only `owner` can reach: made 0700 when missing (by an elevated copy working for
// that user: then given to the user), refused when it is a link, not a folder, or another's;
// its mode is brought back to 0700.
Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& folder, uid_t owner);

// Writes `bytes` as the file `name` (a plain file name, no folder part) of the private
// temporary folder and returns its full path. The bytes go to a fresh temporary file first,
// which is synced and then renamed over `name`: a file of that name, or a link planted there,
// is replaced whole, and a failed write leaves neither a partial file nor the temporary one.
Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes);

}  // namespace mardelion::platform
