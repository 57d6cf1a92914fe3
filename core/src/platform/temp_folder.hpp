#pragma once
// The per-user temporary folder, where memory dumps, exports and reports are written, and the
// one way of writing a whole file into it.

#include <filesystem>
#include <string_view>

#include "result.hpp"

namespace mardelion::platform {

// "$TMPDIR/mardelion-<uid>" (TMPDIR unset or empty: /tmp), created with mode 0700. An
// existing one must be a real folder (not a link) owned by this user; its mode is brought
// back to 0700. An elevated copy has its own (root's), and never uses the invoking user's.
Result<std::filesystem::path> private_temp_folder();

// Writes `bytes` as the file `name` (a plain file name, no folder part) of the private
// temporary folder and returns its full path. The bytes go to a fresh temporary file first,
// which is synced and then renamed over `name`: a file of that name, or a link planted there,
// is replaced whole, and a failed write leaves neither a partial file nor the temporary one.
Result<std::filesystem::path> write_private_temp_file(std::string_view name, std::string_view bytes);

}  // namespace mardelion::platform
