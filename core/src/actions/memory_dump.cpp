#include "actions/memory_dump.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/process_control.hpp"
#include "platform/temp_folder.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

bool is_safe_dump_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The last non-empty line a failed gdb wrote, for the error text.
std::string last_line(std::string_view output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) output.remove_suffix(1);
  const size_t start = output.find_last_of('\n');
  return make_valid_utf8(start == std::string_view::npos ? output : output.substr(start + 1));
}

}  // namespace

std::string dump_safe_name(std::string_view name) {
  std::string safe;
  for (const char c : name)
    if (is_safe_dump_char(c)) safe.push_back(c);
  return safe;
}

std::string dump_file_name(std::string_view process_name, uint32_t pid, int64_t unix_secs) {
  return fmt::format("{}-{}-{}.dmp", dump_safe_name(process_name), pid, unix_secs < 0 ? 0 : unix_secs);
}

Result<std::string> write_memory_dump(const ProcessTarget& target, std::string_view process_name) {
  {
    // Checked first, and not kept open: gdb attaches through ptrace by PID.
    auto process = open_target(target);
    if (!process) return error(process.error());
  }
  auto folder = platform::user_temp_folder();
  if (!folder) return error(folder.error());

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Made by the user (an elevated copy's dump is the invoking user's file, in that user's folder),
  // created here so a file-system refusal is reported as such, before gdb runs.
  auto file = platform::create_user_file(*folder, dump_file_name(process_name, target.pid, now), 0600);
  if (!file) return error(file.error());

  // gdb writes into that very file through its descriptor 3: no path of the user's folder is
  // ever opened with our rights. gcore's own script would append the PID to the file name.
  auto run = platform::run_and_wait({"gdb", "--nx", "--batch", "--readnever", "-iex", "set debuginfod enabled off",
                                     "-ex", "set pagination off", "-ex", "set height 0", "-ex", "set width 0", "-ex",
                                     fmt::format("attach {}", target.pid), "-ex", "gcore /proc/self/fd/3"},
                                    file->fd());
  if (!run) return error(fmt::format("gdb n'a pas pu être lancé (paquet gdb) : {}", run.error()));
  // In batch mode gdb ends with 1 when its last command, the dump, failed.
  struct stat written {};
  if (run->exit_code != 0 || ::fstat(file->fd(), &written) != 0 || written.st_size == 0) {
    const std::string detail = last_line(run->error_output);
    if (detail.empty()) return error(fmt::format("le vidage mémoire a échoué (gdb : code {})", run->exit_code));
    return error(fmt::format("le vidage mémoire a échoué (gdb : code {}) : {}", run->exit_code, detail));
  }
  auto kept = file->keep();
  if (!kept) return error(kept.error());
  return kept->string();
}

}  // namespace mardelion
