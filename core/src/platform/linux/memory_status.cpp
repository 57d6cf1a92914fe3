/*
 * Reads memory and process figures from the proc and sys trees under the given roots, each reader
 * filling a caller-supplied buffer reused between reads. A missing or malformed file yields
 * nothing, or leaves the figure empty. read_meminfo maps each known meminfo key to its field
 * through a table of member pointers; the other readers take one field of a short file, and
 * read_zram_used sums the memory every zram device occupies.
 */
#include "platform/memory_status.hpp"

#include <fcntl.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "counter_math.hpp"
#include "platform/file_reader.hpp"
#include "text/fields.hpp"

namespace mardelion::platform {
namespace {

using text::next_field;
using text::next_line;
using text::parse_u64;

bool read(const std::filesystem::path& path, std::string& buffer) {
  return read_file_at(AT_FDCWD, path.c_str(), buffer);
}

// "Key:   123 kB" → bytes; a figure without unit is taken as it is. Nothing when malformed.
std::optional<uint64_t> meminfo_value(std::string_view rest) {
  std::string_view number, unit;
  if (!next_field(rest, number)) return std::nullopt;
  const auto v = parse_u64(number);
  if (!v) return std::nullopt;
  if (!next_field(rest, unit)) return v;
  // "  123 kB" gives 123 × 1024 = 125952 bytes, saturating rather than wrapping; any other unit
  // leaves the figure unknown.
  if (unit == "kB") return saturating_mul(*v, 1024);
  return std::nullopt;
}

// Points at the figure a key names, or null for a key not listed; member pointers let the one
// static table serve any MemInfoFigures.
std::optional<uint64_t>* field_for(MemInfoFigures& f, std::string_view key) {
  struct Entry {
    std::string_view key;
    std::optional<uint64_t> MemInfoFigures::*field;
  };
  static constexpr Entry entries[] = {
      {"MemTotal", &MemInfoFigures::mem_total},       {"MemAvailable", &MemInfoFigures::mem_available},
      {"Buffers", &MemInfoFigures::buffers},          {"Cached", &MemInfoFigures::cached},
      {"SwapTotal", &MemInfoFigures::swap_total},     {"CommitLimit", &MemInfoFigures::commit_limit},
      {"Committed_AS", &MemInfoFigures::committed_as}, {"KReclaimable", &MemInfoFigures::k_reclaimable},
      {"SReclaimable", &MemInfoFigures::s_reclaimable}, {"SUnreclaim", &MemInfoFigures::s_unreclaim},
      {"KernelStack", &MemInfoFigures::kernel_stack},   {"Zswap", &MemInfoFigures::zswap},
  };
  for (const auto& e : entries)
    if (e.key == key) return &(f.*e.field);
  return nullptr;
}

}  // namespace

MemInfoFigures read_meminfo(const SystemRoots& roots, std::string& buffer) {
  MemInfoFigures figures;
  if (!read(roots.proc / "meminfo", buffer)) return figures;
  std::string_view rest = buffer, line;
  while (next_line(rest, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Once a key has a value, later lines with that key are ignored; a malformed value leaves the
    // field empty, so a later line may still fill it.
    if (auto* field = field_for(figures, line.substr(0, colon)); field && !*field)
      *field = meminfo_value(line.substr(colon + 1));
  }
  return figures;
}

std::optional<uint32_t> read_thread_count(const SystemRoots& roots, std::string& buffer) {
  if (!read(roots.proc / "loadavg", buffer)) return std::nullopt;
  std::string_view rest = buffer, field;
  // The fourth field of loadavg reads running/total, such as "2/913"; the part after the slash,
  // 913, is the count returned.
  for (int i = 0; i < 4; ++i)
    if (!next_field(rest, field)) return std::nullopt;
  const size_t slash = field.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto n = parse_u64(field.substr(slash + 1));
  if (!n) return std::nullopt;
  return saturate_u32(*n);
}

std::optional<uint32_t> read_file_handle_count(const SystemRoots& roots, std::string& buffer) {
  if (!read(roots.proc / "sys/fs/file-nr", buffer)) return std::nullopt;
  std::string_view rest = buffer, field;
  // The first number of file-nr is the count of allocated file handles.
  if (!next_field(rest, field)) return std::nullopt;
  const auto n = parse_u64(field);
  if (!n) return std::nullopt;
  return saturate_u32(*n);
}

std::optional<uint64_t> read_zram_used(const SystemRoots& roots, std::string& buffer) {
  std::error_code ec;
  std::filesystem::directory_iterator it(roots.sys / "block", ec);
  if (ec) return std::nullopt;
  std::optional<uint64_t> total;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("zram")) continue;
    if (!read(entry.path() / "mm_stat", buffer)) continue;
    // orig_data_size compr_data_size mem_used_total …
    std::string_view rest = buffer, field;
    // The third field, mem_used_total, is the memory the device actually takes, compression
    // overhead included.
    if (!next_field(rest, field) || !next_field(rest, field) || !next_field(rest, field)) continue;
    const auto used = parse_u64(field);
    if (!used) continue;
    // The total stays empty when no zram device gives a readable figure, which tells "none" apart
    // from a sum of 0.
    total = saturating_add(total.value_or(0), *used);
  }
  return total;
}

std::optional<int> read_overcommit_mode(const SystemRoots& roots, std::string& buffer) {
  if (!read(roots.proc / "sys/vm/overcommit_memory", buffer)) return std::nullopt;
  std::string_view rest = buffer, field;
  if (!next_field(rest, field)) return std::nullopt;
  const auto n = parse_u64(field);
  // Only the modes 0, 1 and 2 are accepted; any other number is treated as unreadable.
  if (!n || *n > 2) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace mardelion::platform
