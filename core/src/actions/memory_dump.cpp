#include "actions/memory_dump.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/process_control.hpp"
#include "platform/temp_folder.hpp"
#include "text/utf8.hpp"
#include "win/error_text.hpp"

namespace mardelion {
namespace {

bool is_safe_dump_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The last non-empty line a failed gcore wrote, for the error text.
std::string last_line(std::string_view output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) output.remove_suffix(1);
  const size_t start = output.find_last_of('\n');
  return make_valid_utf8(start == std::string_view::npos ? output : output.substr(start + 1));
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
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
    // Checked first, and not kept open: gcore attaches through ptrace by PID.
    auto process = open_target(target);
    if (!process) return error(process.error());
  }
  auto folder = platform::private_temp_folder();
  if (!folder) return error(folder.error());

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const auto final_path = *folder / dump_file_name(process_name, target.pid, now);
  // Created here so a file-system refusal is reported as such, before gdb runs.
  const int fd = ::open(final_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error(os_error_text(errno));
  ::close(fd);

  // gcore writes "<prefix>.<pid>"; the prefix is ours alone, in our own folder.
  const auto prefix = *folder / fmt::format(".gcore-{}-{}", target.pid, now);
  const auto written = std::filesystem::path(fmt::format("{}.{}", prefix.string(), target.pid));
  auto run = platform::run_and_wait({"gcore", "-o", prefix.string(), std::to_string(target.pid)});
  std::error_code ec;
  if (!run) {
    remove_quietly(final_path);
    return error(fmt::format("gcore n'a pas pu être lancé (paquet gdb) : {}", run.error()));
  }
  if (run->exit_code != 0 || !std::filesystem::is_regular_file(written, ec)) {
    remove_quietly(written);
    remove_quietly(final_path);
    const std::string detail = last_line(run->error_output);
    if (detail.empty()) return error(fmt::format("le vidage mémoire a échoué (gcore : code {})", run->exit_code));
    return error(fmt::format("le vidage mémoire a échoué (gcore : code {}) : {}", run->exit_code, detail));
  }
  if (::rename(written.c_str(), final_path.c_str()) != 0) {
    const int code = errno;
    remove_quietly(written);
    remove_quietly(final_path);
    return error(os_error_text(code));
  }
  return final_path.string();
}

}  // namespace mardelion
