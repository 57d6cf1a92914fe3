#include "process/proc_parse.hpp"

#include <charconv>
#include <cstring>

namespace mardelion {
namespace {

// Splits off the next space-separated word of `rest`.
std::string_view next_word(std::string_view& rest) {
  size_t start = rest.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  size_t end = rest.find_first_of(" \t\n", start);
  if (end == std::string_view::npos) end = rest.size();
  std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

template <class T>
bool to_number(std::string_view word, T& out) {
  if (word.empty()) return false;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  return ec == std::errc() && p == word.data() + word.size();
}

// Finds "key" at the start of a line and returns the rest of that line.
std::optional<std::string_view> line_value(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.substr(0, key.size()) == key) return line.substr(key.size());
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PidStat> parse_pid_stat(std::string_view text) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  PidStat s;
  s.comm = text.substr(open + 1, close - open - 1);
  std::string_view rest = text.substr(close + 1);
  // Field 3 onwards; index i is field i + 3 of proc(5).
  std::string_view f[25];
  for (auto& word : f) {
    word = next_word(rest);
    if (word.empty()) return std::nullopt;
  }
  if (f[0].size() != 1) return std::nullopt;
  s.state = f[0][0];
  if (!to_number(f[1], s.parent_pid) || !to_number(f[6], s.flags) || !to_number(f[11], s.utime) ||
      !to_number(f[12], s.stime) || !to_number(f[17], s.threads) || !to_number(f[19], s.start_time) ||
      !to_number(f[23], s.start_code) || !to_number(f[24], s.end_code))
    return std::nullopt;
  return s;
}

std::optional<PidStatm> parse_statm(std::string_view text) {
  std::string_view f[6];
  for (auto& word : f) {
    word = next_word(text);
    if (word.empty()) return std::nullopt;
  }
  PidStatm m;
  if (!to_number(f[1], m.resident) || !to_number(f[2], m.shared) || !to_number(f[5], m.data)) return std::nullopt;
  return m;
}

uint64_t parse_io_transfer(std::string_view text) {
  uint64_t total = 0;
  for (std::string_view key : {"rchar:", "wchar:"}) {
    auto value = line_value(text, key);
    if (!value) continue;
    uint64_t n = 0;
    if (to_number(next_word(*value), n)) total += n;
  }
  return total;
}

std::optional<uint32_t> parse_status_real_uid(std::string_view text) {
  auto value = line_value(text, "Uid:");
  if (!value) return std::nullopt;
  uint32_t uid = 0;
  if (!to_number(next_word(*value), uid)) return std::nullopt;
  return uid;
}

std::optional<IdleTimes> parse_idle_times(std::string_view text) {
  IdleTimes out;
  bool total_seen = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, 3) != "cpu") continue;
    if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
      ++out.processors;
      continue;
    }
    std::string_view rest = line.substr(3);
    std::string_view f[5];
    for (auto& word : f) word = next_word(rest);
    uint64_t idle = 0, iowait = 0;
    if (!to_number(f[3], idle)) return std::nullopt;
    to_number(f[4], iowait);  // absent on very old kernels
    out.idle_ticks = idle + iowait;
    total_seen = true;
  }
  if (!total_seen) return std::nullopt;
  return out;
}

std::string join_command_line(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::string line(raw);
  for (char& c : line)
    if (c == '\0') c = ' ';
  return line;
}

std::string elf_arch(std::string_view h) {
  if (h.size() < 20 || h.substr(0, 4) != "\x7f" "ELF") return {};
  const bool little = h[5] == 1;
  const auto b0 = static_cast<uint8_t>(h[18]), b1 = static_cast<uint8_t>(h[19]);
  const uint16_t machine = little ? static_cast<uint16_t>(b0 | b1 << 8) : static_cast<uint16_t>(b1 | b0 << 8);
  switch (machine) {
    case 3: return "x86";      // EM_386
    case 62: return "x64";     // EM_X86_64
    case 183: return "ARM64";  // EM_AARCH64
    default: return {};
  }
}

std::string_view image_name(std::string_view exe_path) {
  constexpr std::string_view deleted = " (deleted)";
  if (exe_path.size() > deleted.size() && exe_path.substr(exe_path.size() - deleted.size()) == deleted)
    exe_path.remove_suffix(deleted.size());
  const size_t slash = exe_path.rfind('/');
  return slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
}

}  // namespace mardelion
