#include "process/proc_parse.hpp"

#include <charconv>
#include <cstring>

#include "text/fields.hpp"

namespace mardelion {

using text::next_field;
using text::next_line;
using text::parse_number;

namespace {

// Finds "key" at the start of a line and returns the rest of that line.
std::optional<std::string_view> line_value(std::string_view text, std::string_view key) {
  std::string_view line;
  while (next_line(text, line))
    if (line.substr(0, key.size()) == key) return line.substr(key.size());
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
  for (auto& word : f)
    if (!next_field(rest, word)) return std::nullopt;
  if (f[0].size() != 1) return std::nullopt;
  s.state = f[0][0];
  uint64_t minor = 0, major = 0;
  if (!parse_number(f[1], s.parent_pid) || !parse_number(f[6], s.flags) || !parse_number(f[7], minor) ||
      !parse_number(f[9], major) || !parse_number(f[11], s.utime) ||
      !parse_number(f[12], s.stime) || !parse_number(f[17], s.threads) || !parse_number(f[19], s.start_time) || !parse_number(f[21], s.resident) ||
      !parse_number(f[23], s.start_code) || !parse_number(f[24], s.end_code))
    return std::nullopt;
  s.minor_faults = minor;
  s.faults = minor + major;
  return s;
}

std::optional<PidStatm> parse_statm(std::string_view text) {
  std::string_view f[6];
  for (auto& word : f)
    if (!next_field(text, word)) return std::nullopt;
  PidStatm m;
  if (!parse_number(f[1], m.resident) || !parse_number(f[2], m.shared) || !parse_number(f[5], m.data)) return std::nullopt;
  return m;
}

std::optional<PrivateMemory> parse_smaps_rollup(std::string_view text) {
  PrivateMemory m;
  bool seen = false;
  std::string_view line;
  while (next_line(text, line)) {
    uint64_t* into = nullptr;
    std::string_view value;
    for (std::string_view key : {"Private_Clean:", "Private_Dirty:"})
      if (line.substr(0, key.size()) == key) into = &m.resident, value = line.substr(key.size()), seen = true;
    if (constexpr std::string_view key = "SwapPss:"; line.substr(0, key.size()) == key)
      into = &m.swap, value = line.substr(key.size());
    if (!into) continue;
    std::string_view word;
    uint64_t kb = 0;
    if (!next_field(value, word) || !parse_number(word, kb)) return std::nullopt;
    *into += kb * 1024;
  }
  if (!seen) return std::nullopt;
  return m;
}

uint64_t parse_io_transfer(std::string_view text) {
  uint64_t total = 0;
  for (std::string_view key : {"rchar:", "wchar:"}) {
    auto value = line_value(text, key);
    if (!value) continue;
    std::string_view word;
    uint64_t n = 0;
    if (next_field(*value, word) && parse_number(word, n)) total += n;
  }
  return total;
}

std::optional<uint32_t> parse_status_real_uid(std::string_view text) {
  auto value = line_value(text, "Uid:");
  if (!value) return std::nullopt;
  std::string_view word;
  uint32_t uid = 0;
  if (!next_field(*value, word) || !parse_number(word, uid)) return std::nullopt;
  return uid;
}

uint64_t parse_status_swap(std::string_view text) {
  auto value = line_value(text, "VmSwap:");
  std::string_view word;
  uint64_t kb = 0;
  if (!value || !next_field(*value, word) || !parse_number(word, kb)) return 0;
  return kb * 1024;
}

std::optional<IdleTimes> parse_idle_times(std::string_view text) {
  IdleTimes out;
  bool total_seen = false;
  std::string_view line;
  while (next_line(text, line)) {
    if (line.substr(0, 3) != "cpu") continue;
    if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
      ++out.processors;
      continue;
    }
    std::string_view rest = line.substr(3);
    std::string_view f[5];
    for (auto& word : f) next_field(rest, word);
    uint64_t idle = 0, iowait = 0;
    if (!parse_number(f[3], idle)) return std::nullopt;
    parse_number(f[4], iowait);  // absent on very old kernels
    out.idle_ticks = idle + iowait;
    total_seen = true;
  }
  if (!total_seen) return std::nullopt;
  return out;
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

bool elf_position_independent(std::string_view h) {
  if (h.size() < 18 || h.substr(0, 4) != "\x7f" "ELF") return false;
  const auto b0 = static_cast<uint8_t>(h[16]), b1 = static_cast<uint8_t>(h[17]);
  const uint16_t type = h[5] == 1 ? static_cast<uint16_t>(b0 | b1 << 8) : static_cast<uint16_t>(b1 | b0 << 8);
  return type == 3;  // ET_DYN
}

std::optional<bool> parse_no_randomize(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint32_t personality = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), personality, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return (personality & 0x0040000u) != 0;  // ADDR_NO_RANDOMIZE
}

std::string_view image_name(std::string_view exe_path) {
  constexpr std::string_view deleted = " (deleted)";
  if (exe_path.size() > deleted.size() && exe_path.substr(exe_path.size() - deleted.size()) == deleted)
    exe_path.remove_suffix(deleted.size());
  const size_t slash = exe_path.rfind('/');
  return slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
}

bool is_memory_file_image(std::string_view exe_path) { return exe_path.substr(0, 7) == "/memfd:"; }

std::string_view command_name(std::string_view raw) {
  // A program that writes a title over its arguments follows its name with a blank or a ':'.
  const std::string_view first = raw.substr(0, raw.find_first_of(std::string_view(" \t:\0", 4)));
  const size_t slash = first.rfind('/');
  return slash == std::string_view::npos ? first : first.substr(slash + 1);
}

std::string_view whole_letters(std::string_view comm) {
  if (comm.size() != cut_comm_length) return comm;
  // The last byte that is not a continuation byte (10xxxxxx), within one letter's reach.
  size_t start = comm.size();
  while (start > 0 && comm.size() - start < 4 && (static_cast<unsigned char>(comm[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return comm;
  const auto lead = static_cast<unsigned char>(comm[start - 1]);
  const size_t needed = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  const size_t present = comm.size() - (start - 1);
  return needed > present ? comm.substr(0, start - 1) : comm;
}

namespace {

// The name a cut comm stands for in the first argument: from where the comm begins a file name
// to the first blank or ':' past the comm; empty when it begins none.
std::string_view first_argument_name(std::string_view comm, std::string_view raw) {
  if (comm.empty()) return {};
  const std::string_view first = raw.substr(0, raw.find('\0'));
  // The last place where the comm begins a file name (the folders before it may hold anything)
  // and a name without '/': a program's name holds none, a path in a title that begins with
  // the program's name ("idle /srv/NAME/data") names no program.
  for (size_t start = first.rfind(comm); start != std::string_view::npos;
       start = start == 0 ? std::string_view::npos : first.rfind(comm, start - 1)) {
    if (start > 0 && first[start - 1] != '/') continue;
    // A title written over the arguments follows the name with a blank or a ':'; within the
    // kernel's bytes these are the name's own.
    const std::string_view name = first.substr(start, first.find_first_of(" \t:", start + comm.size()) - start);
    if (name.find('/', comm.size()) == std::string_view::npos) return name;
  }
  return {};
}

// Whether the image's file name is the name the process runs under: its comm begins it. A
// multi-call binary, or a program started through a link of another name, runs under the comm.
bool runs_under_image_name(std::string_view comm, std::string_view exe_path) {
  return !comm.empty() && image_name(exe_path).substr(0, comm.size()) == comm;
}

}  // namespace

bool named_by_first_argument(std::string_view comm, std::string_view exe_path) {
  if (is_memory_file_image(exe_path)) return true;
  // Whether the image is closed to this viewer or names another file than the one started, a
  // cut comm is completed the same way, so that every viewer sees one name.
  return comm.size() == cut_comm_length && (exe_path.empty() || !runs_under_image_name(comm, exe_path));
}

std::string_view listed_name(std::string_view comm, std::string_view exe_path, std::string_view raw) {
  if (is_memory_file_image(exe_path)) {
    const std::string_view command = command_name(raw);
    return command.empty() ? whole_letters(comm) : command;
  }
  if (!exe_path.empty() && runs_under_image_name(comm, exe_path)) return image_name(exe_path);
  if (named_by_first_argument(comm, exe_path)) {
    const std::string_view command = first_argument_name(comm, raw);
    if (!command.empty()) return command;
  }
  return whole_letters(comm);
}

}  // namespace mardelion
