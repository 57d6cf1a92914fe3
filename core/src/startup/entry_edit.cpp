#include "startup/entry_edit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "startup/entry_readers.hpp"

namespace mardelion {
namespace {

using Span = std::pair<size_t, size_t>;

// The spans of every line either reader takes for `key` in [Desktop Entry].
std::vector<Span> key_spans(std::string_view text, std::string_view key) {
  std::vector<Span> spans;
  for (const EntryReader reader : kEntryReaders)
    for (const auto& line : entry_lines(text, reader))
      if (line.in_main_group() && line.name == key) spans.emplace_back(line.begin, line.end);
  return spans;
}

// `text` without every line (cut at \n) that overlaps one of `spans`.
std::string without_lines(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t newline = text.find('\n', pos);
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    const bool overlaps =
        std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.first < end && pos < s.second; });
    if (!overlaps) out.append(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Where a line written right under the first [Desktop Entry] header that both readers take as
// one goes; nothing when there is none.
std::optional<size_t> under_main_header(std::string_view text) {
  const auto generator = entry_lines(text, EntryReader::Generator);
  for (const auto& line : entry_lines(text, EntryReader::KeyFile)) {
    if (line.kind != EntryLine::Kind::Group || line.name != kMainGroup) continue;
    const bool both = std::any_of(generator.begin(), generator.end(), [&](const EntryLine& g) {
      return g.kind == EntryLine::Kind::Group && g.name == kMainGroup && g.begin == line.begin && g.end == line.end;
    });
    if (both) return line.end;
  }
  return std::nullopt;
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string with_desktop_key(std::string_view text, std::string_view key, std::string_view value) {
  std::string out(without_byte_order_mark(text));
  for (auto spans = key_spans(out, key); !spans.empty(); spans = key_spans(out, key)) out = without_lines(out, spans);
  const std::string line = std::string(key) + "=" + std::string(value) + "\n";
  if (const auto at = under_main_header(out)) {
    if (*at == out.size() && !out.empty() && out.back() != '\n') {
      out += '\n';
      out += line;
    } else {
      out.insert(*at, line);
    }
    return out;
  }
  // Built in one go rather than by inserting in front of a temporary ("[" + …), an insert that
  // GCC 12 takes for an overlapping copy at -O2 (-Wrestrict).
  return fmt::format("[{}]\n{}{}", kMainGroup, line, out);
}

bool holds_only_switch_keys(std::string_view text) {
  for (const EntryReader reader : kEntryReaders) {
    for (const auto& line : entry_lines(text, reader)) {
      switch (line.kind) {
        case EntryLine::Kind::Skipped: break;
        case EntryLine::Kind::Invalid: return false;
        case EntryLine::Kind::Group:
          if (line.name != kMainGroup) return false;
          break;
        case EntryLine::Kind::Key:
          if (!line.in_main_group() || (line.name != kHiddenKey && line.name != kGnomeEnabledKey && line.name != kTypeKey))
            return false;
          break;
      }
    }
  }
  return true;
}

}  // namespace mardelion
