#include "startup/entry_readers.hpp"

#include <algorithm>
#include <optional>

#include "text/utf8.hpp"

namespace mardelion {
namespace {

constexpr std::string_view kApplication = "Application";
constexpr std::string_view kSkipKey = "X-systemd-skip";
constexpr std::string_view kPhaseKey = "X-GNOME-Autostart-Phase";

// GLib's white space (g_ascii_isspace: no vertical tab) and systemd's (WHITESPACE).
bool glib_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool systemd_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <class Space>
std::string_view strip(std::string_view s, Space space) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// ---- the key-file syntax (GLib) ----

// A key name as GLib takes it: not empty, brackets only around a locale at its end.
bool key_file_key_name(std::string_view key) {
  const size_t open = key.find_first_of("[]");
  if (open == 0) return false;
  if (open == std::string_view::npos) return true;
  if (key[open] == ']') return false;
  const size_t close = key.find_first_of("[]", open + 1);
  return close == key.size() - 1 && key[close] == ']';
}

bool key_file_group_name(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '[' || u < 0x20 || u == 0x7f;
  });
}

void classify_key_file_line(std::string_view s, std::string& group, EntryLine& line) {
  while (!s.empty() && glib_space(s.front())) s.remove_prefix(1);
  if (s.empty() || s.front() == '#') return;  // Skipped
  line.kind = EntryLine::Kind::Invalid;
  if (s.front() == '[') {
    const size_t close = s.find(']', 1);
    if (close == std::string_view::npos) return;
    if (s.find_first_not_of(" \t", close + 1) != std::string_view::npos) return;
    const std::string_view name = s.substr(1, close - 1);
    if (!key_file_group_name(name)) return;
    group = name;
    line.kind = EntryLine::Kind::Group;
    line.name = name;
    return;
  }
  const size_t eq = s.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  std::string_view key = s.substr(0, eq);
  while (!key.empty() && glib_space(key.back())) key.remove_suffix(1);
  if (!key_file_key_name(key) || group.empty()) return;  // a key before any group refuses the file
  std::string_view value = s.substr(eq + 1);
  while (!value.empty() && glib_space(value.front())) value.remove_prefix(1);
  line.kind = EntryLine::Kind::Key;
  line.name = key;
  line.value = value;
  line.group = group;
}

std::vector<EntryLine> key_file_lines(std::string_view text) {
  std::vector<EntryLine> lines;
  std::string group;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t newline = text.find('\n', pos);
    const bool ended = newline != std::string_view::npos;
    std::string_view s = text.substr(pos, (ended ? newline : text.size()) - pos);
    if (ended && !s.empty() && s.back() == '\r') s.remove_suffix(1);
    s = s.substr(0, s.find('\0'));  // GLib reads each line as a C string
    EntryLine line;
    line.begin = pos;
    line.end = pos = ended ? newline + 1 : text.size();
    classify_key_file_line(s, group, line);
    lines.push_back(std::move(line));
  }
  return lines;
}

// A value's escapes undone: \s, \n, \t, \r and \\ (and, where `list_escape`, a list's \; kept
// as it stands); nothing for any other escape or a lone backslash at the end.
std::optional<std::string> unescaped(std::string_view raw, bool list_escape) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case ';':
        if (!list_escape) return std::nullopt;
        out += "\\;";
        break;
      default: return std::nullopt;
    }
  }
  return out;
}

// A string value as GLib unescapes it; nothing when it cannot be read.
std::optional<std::string> key_file_string(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  return unescaped(raw, false);
}

bool key_file_true(std::string_view raw) {
  while (!raw.empty() && glib_space(raw.back())) raw.remove_suffix(1);
  return raw == "true" || raw == "1";
}

EntryReading read_as_key_file(std::string_view text) {
  EntryReading reading;
  const auto lines = key_file_lines(text);
  if (std::any_of(lines.begin(), lines.end(), [](const EntryLine& l) { return l.kind == EntryLine::Kind::Invalid; }))
    return reading;
  reading.readable = true;
  const auto first_group =
      std::find_if(lines.begin(), lines.end(), [](const EntryLine& l) { return l.kind == EntryLine::Kind::Group; });
  reading.main_group_first = first_group != lines.end() && first_group->name == kMainGroup;
  std::string hidden;
  std::optional<std::string> gnome_enabled;
  for (const auto& line : lines) {
    if (!line.in_main_group()) continue;
    // The last value counts, even one that cannot be read.
    if (auto value = key_file_string(line.value)) reading.keys.insert_or_assign(line.name, std::move(*value));
    else reading.keys.erase(line.name);
    if (line.name == kHiddenKey) hidden = line.value;
    if (line.name == kGnomeEnabledKey) gnome_enabled = line.value;
  }
  reading.hidden = key_file_true(hidden);
  // gnome-session reads the key, when there, as a boolean: anything but true (false, empty, a
  // word that is no GLib boolean) is off.
  reading.gnome_switched_off = gnome_enabled && !key_file_true(*gnome_enabled);
  return reading;
}

// ---- the generator (systemd's configuration parser) ----

// The end of the line starting at `pos`: a run of distinct line-end characters (\n, \r, NUL),
// a NUL closing it at once, as systemd's read_line takes them.
size_t generator_line_end(std::string_view text, size_t pos, size_t& content_end) {
  size_t i = pos;
  while (i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != '\0') ++i;
  content_end = i;
  bool seen_n = false, seen_r = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\0') return i + 1;
    if ((c == '\n' && !seen_n) || (c == '\r' && !seen_r)) {
      (c == '\n' ? seen_n : seen_r) = true;
      ++i;
      continue;
    }
    break;
  }
  return i;
}

bool ends_escaped(std::string_view s) {
  bool escaped = false;
  for (const char c : s) escaped = !escaped && c == '\\';
  return escaped;
}

void classify_generator_line(std::string_view joined, std::string& group, EntryLine& line) {
  const std::string_view l = strip(joined, systemd_space);
  if (l.empty()) return;  // Skipped
  if (!is_valid_utf8(l)) {
    line.kind = EntryLine::Kind::Invalid;
    return;
  }
  if (l.front() == '[') {
    if (l.back() != ']') {
      line.kind = EntryLine::Kind::Invalid;
      return;
    }
    group = l.substr(1, l.size() - 2);
    line.kind = EntryLine::Kind::Group;
    line.name = group;
    return;
  }
  const size_t eq = l.find('=');
  if (eq == std::string_view::npos || eq == 0) return;  // ignored, not refused
  line.kind = EntryLine::Kind::Key;
  line.name = strip(l.substr(0, eq), systemd_space);
  line.value = strip(l.substr(eq + 1), systemd_space);
  line.group = group;
}

std::vector<EntryLine> generator_lines(std::string_view text) {
  std::vector<EntryLine> lines;
  std::string group, joined;
  size_t joined_begin = 0;
  bool continuing = false, bom_seen = false;
  auto emit = [&](size_t end) {
    EntryLine line;
    line.begin = joined_begin;
    line.end = end;
    classify_generator_line(joined, group, line);
    lines.push_back(std::move(line));
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t content_end = 0;
    const size_t end = generator_line_end(text, pos, content_end);
    std::string_view raw = text.substr(pos, content_end - pos);
    const size_t begin = pos;
    pos = end;
    const size_t first = raw.find_first_not_of(" \t\n\r");
    if (first != std::string_view::npos && (raw[first] == '#' || raw[first] == ';')) {
      // A comment, even inside a continued line, which then goes on past it.
      if (!continuing) lines.push_back(EntryLine{.begin = begin, .end = end});
      continue;
    }
    if (!bom_seen && raw.starts_with(kByteOrderMark)) {
      raw.remove_prefix(kByteOrderMark.size());
      bom_seen = true;
    }
    if (!continuing) {
      joined.assign(raw);
      joined_begin = begin;
    } else {
      joined.append(raw);
    }
    continuing = ends_escaped(joined);
    if (continuing) {
      joined.back() = ' ';
      continue;
    }
    emit(end);
  }
  if (continuing) emit(text.size());
  return lines;
}

std::optional<bool> systemd_boolean(std::string_view v) {
  std::string lower(v);
  for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const std::string_view yes : {"1", "yes", "y", "true", "t", "on"})
    if (lower == yes) return true;
  for (const std::string_view no : {"0", "no", "n", "false", "f", "off"})
    if (lower == no) return false;
  return std::nullopt;
}

// The string keys the generator needs: an unknown escape in one of them refuses the file.
bool generator_refuses_bad_escape(std::string_view key) {
  for (const std::string_view k : {"Name", "Exec", "Path", "TryExec", "X-KDE-autostart-condition"})
    if (key == k) return true;
  return false;
}

// A string value as the generator unescapes it (a list's own escape kept for the list reader).
std::optional<std::string> generator_string(std::string_view raw) { return unescaped(raw, true); }

EntryReading read_as_generator(std::string_view text) {
  EntryReading reading;
  reading.hidden = true;  // a refused file still hides its name
  const auto lines = generator_lines(text);
  bool hidden = false, skip = false;
  for (const auto& line : lines) {
    if (line.kind == EntryLine::Kind::Invalid) return reading;
    if (!line.in_main_group()) continue;
    if (line.name == kHiddenKey || line.name == kSkipKey) {
      const auto value = systemd_boolean(line.value);
      if (!value) return reading;
      (line.name == kHiddenKey ? hidden : skip) = *value;
      reading.keys.insert_or_assign(line.name, *value ? "true" : "false");
      continue;
    }
    if (reading.keys.contains(line.name)) continue;  // the first value counts
    auto value = generator_string(line.value);
    if (!value && generator_refuses_bad_escape(line.name)) return reading;
    reading.keys.emplace(line.name, value ? std::move(*value) : line.value);
  }
  reading.readable = true;
  reading.hidden = hidden || skip;
  return reading;
}

// ---- what a reader starts ----

// The words of a command as GLib's shell syntax splits it (g_shell_parse_argv): blanks are
// space, tab and line feed; '…' keeps everything, "…" and a bare backslash escape; a word
// starting with # comments out the rest of the line. Nothing for a text it refuses: an open
// quote, a backslash at the end, no word at all.
std::optional<std::vector<std::string>> glib_shell_words(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < s.size() && blank(s[i])) ++i;
    if (i == s.size()) break;
    if (s[i] == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    std::string word;
    while (i < s.size() && !blank(s[i])) {
      const char c = s[i++];
      if (c == '\'') {
        const size_t close = s.find('\'', i);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(s.substr(i, close - i));
        i = close + 1;
      } else if (c == '"') {
        while (true) {
          if (i == s.size()) return std::nullopt;
          const char d = s[i++];
          if (d == '"') break;
          if (d == '\\' && i < s.size() && std::string_view("$`\"\\\n").find(s[i]) != std::string_view::npos) {
            if (s[i] != '\n') word += s[i];
            ++i;
          } else {
            word += d;
          }
        }
      } else if (c == '\\') {
        if (i == s.size()) return std::nullopt;
        if (s[i] != '\n') word += s[i];
        ++i;
      } else {
        word += c;
      }
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return std::nullopt;
  return words;
}

// The first word of a command as the generator splits it (systemd's extract_first_word with
// unquoting, relaxed): blanks are space, tab, CR and LF; '…' and "…" group; a backslash takes
// the next character as it stands, inside quotes too; an open quote runs to the end.
std::string generator_first_word(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r";
  size_t i = s.find_first_not_of(blanks);
  std::string word;
  char quote = 0;
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '\\') {
      if (i < s.size()) word += s[i++];
    } else if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (blanks.find(c) != std::string_view::npos) {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

// Whether the program a command names is there, as the reader looks for it before it takes
// the entry: GLib's app loader refuses an entry whose command it cannot split or whose program
// is missing, the generator writes no unit for a missing program. A blank command is left to
// the check for one.
bool exec_program_found(std::string_view exec, EntryReader reader,
                        const std::function<bool(std::string_view)>& program_exists) {
  if (reader == EntryReader::KeyFile) {
    if (exec.empty()) return true;
    const auto words = glib_shell_words(exec);
    return words && program_exists(words->front());
  }
  if (strip(exec, systemd_space).empty()) return true;
  return program_exists(generator_first_word(exec));
}

std::vector<std::string> list_of(const DesktopKeys& keys, std::string_view key) {
  std::vector<std::string> items;
  const auto it = keys.find(key);
  if (it == keys.end()) return items;
  const std::string& v = it->second;
  size_t start = 0;
  while (start < v.size()) {
    const size_t end = std::min(v.find(';', start), v.size());
    if (end > start) items.push_back(v.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool any_current(const std::vector<std::string>& list, std::span<const std::string> desktops) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& d) { return std::find(desktops.begin(), desktops.end(), d) != desktops.end(); });
}

bool shown_here(const DesktopKeys& keys, EntryReader reader, std::span<const std::string> desktops) {
  const auto only = list_of(keys, "OnlyShowIn");
  // The generator's unit condition lets an empty list through; the key-file readers show an
  // entry that names no desktop nowhere.
  const bool only_applies = reader == EntryReader::KeyFile ? keys.contains("OnlyShowIn") : !only.empty();
  if (only_applies && !any_current(only, desktops)) return false;
  return !any_current(list_of(keys, "NotShowIn"), desktops);
}

}  // namespace

std::string_view value_of(const DesktopKeys& keys, std::string_view key) {
  const auto it = keys.find(key);
  return it == keys.end() ? std::string_view() : std::string_view(it->second);
}

std::vector<EntryLine> entry_lines(std::string_view text, EntryReader reader) {
  return reader == EntryReader::KeyFile ? key_file_lines(text) : generator_lines(text);
}

EntryReading read_entry_as(std::string_view text, EntryReader reader) {
  return reader == EntryReader::KeyFile ? read_as_key_file(text) : read_as_generator(text);
}

EntryStart entry_start(const EntryReading& reading, EntryReader reader, std::span<const std::string> desktops,
                       const std::function<bool(std::string_view)>& program_exists) {
  if (!reading.readable) return EntryStart::Off;
  const DesktopKeys& k = reading.keys;
  // GLib's app loader wants [Desktop Entry] as the first group and Type=Application exactly;
  // the generator takes the value with its blanks trimmed.
  if (reader == EntryReader::KeyFile ? !reading.main_group_first || value_of(k, kTypeKey) != kApplication
                                     : strip(value_of(k, kTypeKey), systemd_space) != kApplication)
    return EntryStart::NotHere;
  if (!shown_here(k, reader, desktops)) return EntryStart::NotHere;
  // The generator looks an empty TryExec up too, and finds nothing.
  if (const auto try_exec = k.find("TryExec"); try_exec != k.end())
    if (!(reader == EntryReader::KeyFile && try_exec->second.empty()) && !program_exists(try_exec->second))
      return EntryStart::NotHere;
  if (!exec_program_found(value_of(k, "Exec"), reader, program_exists)) return EntryStart::NotHere;
  if (reading.hidden) return EntryStart::Off;
  if (reading.gnome_switched_off) return EntryStart::Off;
  if (strip(value_of(k, "Exec"), glib_space).empty()) return EntryStart::Off;
  if (reader == EntryReader::Generator && k.contains(kPhaseKey)) return EntryStart::Off;
  return EntryStart::On;
}

}  // namespace mardelion
