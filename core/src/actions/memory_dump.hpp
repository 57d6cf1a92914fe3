#pragma once
// Memory dumps: a core file of a running process, written by gdb's gcore into the
// per-user temporary folder.

#include <cstdint>
#include <string>
#include <string_view>

#include "actions/process_target.hpp"
#include "result.hpp"

namespace mardelion {

// Keeps the ASCII letters and digits and "-", "." and "_" of a process name, in order.
std::string dump_safe_name(std::string_view name);

// "{safe name}-{pid}-{seconds since 1970}.dmp".
std::string dump_file_name(std::string_view process_name, uint32_t pid, int64_t unix_secs);

// Writes the dump and returns the file's full path. Blocking for seconds: job threads only.
// A failed dump leaves no file behind.
Result<std::string> write_memory_dump(const ProcessTarget& target, std::string_view process_name);

}  // namespace mardelion
