#include "startup/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "text/fields.hpp"
#include "text/unicode_lower.hpp"
#include "text/utf8.hpp"
#include "win/error_text.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kSuffix = ".desktop";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kMaxEntryBytes = 64 * 1024;
// The keys that switch an entry off: all that a user's file without a command of its own
// changes of the machine's entry.
constexpr std::string_view kHiddenKey = "Hidden";
constexpr std::string_view kGnomeEnabledKey = "X-GNOME-Autostart-enabled";

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string unescaped(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (const char c = v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += c;  // kept for the Exec quoting rules (\" \$ …)
    }
  }
  return out;
}

// A byte-order mark is no part of the first line: the desktop skips it too.
std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// Links are followed (users link entries on purpose); a pipe, device or folder named like an
// entry is refused at once, never waited on, and left out as the desktop leaves it out.
std::optional<std::string> read_entry(const fs::path& path) {
  auto text = platform::read_bounded_file(path, kMaxEntryBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The key name of a "key=value" line, or nothing for another line.
std::optional<std::string_view> key_of(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trimmed(line.substr(0, eq));
}

bool is_true(const DesktopKeys& keys, std::string_view key) {
  const auto it = keys.find(key);
  return it != keys.end() && (it->second == "true" || it->second == "1");
}

bool is_false(const DesktopKeys& keys, std::string_view key) {
  const auto it = keys.find(key);
  return it != keys.end() && (it->second == "false" || it->second == "0");
}

std::vector<std::string> list_of(const DesktopKeys& keys, std::string_view key) {
  std::vector<std::string> items;
  const auto it = keys.find(key);
  if (it == keys.end()) return items;
  size_t start = 0;
  const std::string& v = it->second;
  while (start < v.size()) {
    const size_t end = std::min(v.find(';', start), v.size());
    if (end > start) items.push_back(v.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool shown_in(const DesktopKeys& keys, const std::vector<std::string>& desktops) {
  auto any_current = [&](const std::vector<std::string>& list) {
    for (const auto& d : list)
      if (std::find(desktops.begin(), desktops.end(), d) != desktops.end()) return true;
    return false;
  };
  if (keys.contains("OnlyShowIn") && !any_current(list_of(keys, "OnlyShowIn"))) return false;
  return !any_current(list_of(keys, "NotShowIn"));
}

std::string value_of(const DesktopKeys& keys, std::string_view key) {
  const auto it = keys.find(key);
  return it == keys.end() ? std::string() : it->second;
}

// The name a French desktop shows: Name[fr_FR], else Name[fr], else Name.
std::string french_name(const DesktopKeys& keys) {
  for (const std::string_view key : {"Name[fr_FR]", "Name[fr]", "Name"})
    if (auto it = keys.find(key); it != keys.end() && !it->second.empty()) return it->second;
  return {};
}

bool has_own_command(const DesktopKeys& keys) { return !trimmed(value_of(keys, "Exec")).empty(); }

// One entry's files: the user's and the first machine folder's that hold its name.
struct EntryFile {
  DesktopKeys keys;
  fs::path file;
  bool machine = false;  // in one of the machine's folders
};
struct Found {
  std::optional<EntryFile> user;
  std::optional<EntryFile> machine;
};

// The files of one folder, each kept unless a folder read before already gave one of its name
// (the user's folder first, then the machine's in their order).
void add_folder(const fs::path& folder, bool user, std::unordered_map<std::string, Found>& found,
                std::vector<std::string>& order) {
  if (folder.empty()) return;  // no user configuration folder
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.ends_with(kSuffix) && name.size() > kSuffix.size()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto text = read_entry(file);
    if (!text) continue;
    const std::string id = file.filename().string();
    auto [slot, added] = found.try_emplace(id);
    std::optional<EntryFile>& place = user ? slot->second.user : slot->second.machine;
    if (place) continue;
    if (added) order.push_back(id);
    place = EntryFile{parse_desktop_entry(*text), file, !user};
  }
}

// The file that describes the entry. A user's file replaces the machine's of the same name
// when it has its own command; one without (an override that only switches the entry) keeps
// the machine's entry and gives it the user's switch.
EntryFile effective_file(const Found& f) {
  if (!f.machine || (f.user && has_own_command(f.user->keys))) return *f.user;
  EntryFile shown = *f.machine;
  if (f.user)
    for (const std::string_view key : {kHiddenKey, kGnomeEnabledKey})
      if (auto it = f.user->keys.find(key); it != f.user->keys.end()) shown.keys.insert_or_assign(it->first, it->second);
  return shown;
}

std::optional<StartupEntry> entry_of(const std::string& id, const Found& f, const platform::AutostartFolders& folders) {
  const EntryFile file = effective_file(f);
  const DesktopKeys& k = file.keys;
  if (const auto type = value_of(k, "Type"); !type.empty() && type != "Application") return std::nullopt;
  if (!shown_in(k, folders.desktops)) return std::nullopt;
  if (const auto try_exec = value_of(k, "TryExec"); !try_exec.empty() && !platform::find_program(try_exec))
    return std::nullopt;
  StartupEntry e;
  e.file_id = make_valid_utf8(id);
  e.name = make_valid_utf8(french_name(k));
  if (e.name.empty()) e.name = e.file_id.substr(0, e.file_id.size() - kSuffix.size());
  e.command = make_valid_utf8(value_of(k, "Exec"));
  const auto args = parse_exec(e.command, e.name, file.file.string());
  if (!args.empty())
    if (auto program = platform::find_program(args.front())) e.path = make_valid_utf8(*program);
  e.machine = file.machine;
  e.location = file.machine ? kMachineAutostartLabel : kUserAutostartLabel;
  e.enabled = !is_true(k, kHiddenKey) && !is_false(k, kGnomeEnabledKey);
  return e;
}

bool plain_file_id(std::string_view id) {
  return id.ends_with(kSuffix) && id.size() > kSuffix.size() && id.find('/') == std::string_view::npos &&
         id.front() != '.';
}

}  // namespace

DesktopKeys parse_desktop_entry(std::string_view text) {
  DesktopKeys keys;
  bool in_group = false;
  std::string_view rest = without_bom(text), raw;
  while (text::next_line(rest, raw)) {
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == kGroup;
      continue;
    }
    if (!in_group) continue;
    const auto key = key_of(line);
    if (!key || key->empty()) continue;
    // A repeated group or key: the later one counts, as for what starts the entries.
    keys.insert_or_assign(std::string(*key), unescaped(trimmed(line.substr(line.find('=') + 1))));
  }
  return keys;
}

std::vector<std::string> parse_exec(std::string_view exec, std::string_view name, std::string_view file) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  // Whether the argument is made of one field code that expands to nothing (then dropped).
  bool only_empty_code = false;
  auto finish = [&] {
    if (in_argument && !(only_empty_code && current.empty())) args.push_back(current);
    current.clear();
    in_argument = false;
    only_empty_code = false;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
        current += exec[++i];
      else if (c == '"')
        quoted = false;
      else
        current += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
      continue;
    }
    if (!in_argument) only_empty_code = c == '%';
    in_argument = true;
    if (c == '"') {
      quoted = true;
      only_empty_code = false;
    } else if (c == '%' && i + 1 < exec.size()) {
      switch (const char code = exec[++i]) {
        case '%': current += '%'; only_empty_code = false; break;
        case 'c': current += name; only_empty_code = false; break;
        case 'k': current += file; only_empty_code = false; break;
        case 'f': case 'F': case 'u': case 'U': case 'd': case 'D': case 'n': case 'N': case 'i': case 'v': case 'm':
          break;
        default: current += '%'; current += code; only_empty_code = false;
      }
    } else {
      current += c;
      only_empty_code = false;
    }
  }
  finish();
  return args;
}

std::vector<StartupEntry> list_startup_entries(const platform::AutostartFolders& folders) {
  std::unordered_map<std::string, Found> found;
  std::vector<std::string> order;
  add_folder(folders.user, true, found, order);
  for (const auto& folder : folders.system) add_folder(folder, false, found, order);
  std::vector<StartupEntry> list;
  for (const auto& id : order)
    if (auto e = entry_of(id, found.at(id), folders)) list.push_back(std::move(*e));
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) keys.emplace_back(unicode_lower(list[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool ea = list[a.second].enabled, eb = list[b.second].enabled;
    if (ea != eb) return ea;
    return a.first < b.first;
  });
  std::vector<StartupEntry> sorted;
  sorted.reserve(list.size());
  for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
  return sorted;
}

std::vector<StartupEntry> list_startup_entries() { return list_startup_entries(platform::autostart_folders()); }

std::string with_desktop_key(std::string_view text, std::string_view key, std::string_view value) {
  const std::string line = fmt::format("{}={}", key, value);
  text = without_bom(text);
  auto is_group = [](std::string_view t) { return !t.empty() && t.front() == '['; };
  // Whether a [Desktop Entry] group already holds the key: then it is written where it first
  // stood, else right under the first group's header.
  bool has_key = false;
  {
    bool in_group = false;
    std::string_view rest = text, raw;
    while (!has_key && text::next_line(rest, raw)) {
      const std::string_view t = trimmed(raw);
      if (is_group(t)) in_group = t == kGroup;
      else if (in_group) has_key = key_of(t) == key;
    }
  }
  std::string out;
  bool in_group = false, done = false, saw_group = false;
  std::string_view rest = text, raw;
  while (text::next_line(rest, raw)) {
    const std::string_view t = trimmed(raw);
    if (is_group(t)) {
      in_group = t == kGroup;
      out.append(raw).append("\n");
      if (in_group && !saw_group && !has_key) {
        out.append(line).append("\n");
        done = true;
      }
      saw_group = saw_group || in_group;
      continue;
    }
    // Every other line of the key in a repeated group goes: a later one would win over ours.
    if (in_group && key_of(t) == key) {
      if (!done) out.append(line).append("\n");
      done = true;
      continue;
    }
    out.append(raw).append("\n");
  }
  if (!done) {
    if (!saw_group) out.append(kGroup).append("\n");
    out.append(line).append("\n");
  }
  return out;
}

Status set_startup_enabled(const StartupEntry& entry, bool enabled, const platform::AutostartFolders& folders) {
  if (!plain_file_id(entry.file_id)) return error(fmt::format("entrée de démarrage invalide : {}", entry.file_id));
  if (folders.user.empty()) return error(platform::kNoConfigFolderText);
  const fs::path target = folders.user / entry.file_id;
  std::optional<std::string> text = read_entry(target);
  const bool users_own = text && has_own_command(parse_desktop_entry(*text));
  if (!users_own) {
    // The machine's entry: the user's file only switches it, so the entry keeps the machine's
    // name, command and source. Off is the standard override holding Hidden alone; on removes
    // that override when the machine's entry starts by itself. A machine entry that is off by
    // itself needs a whole copy to be switched on: a replacing file without a command would
    // start nothing.
    std::optional<std::string> machine;
    for (const auto& folder : folders.system)
      if ((machine = read_entry(folder / entry.file_id))) break;
    if (!machine) return error(fmt::format("l'entrée {} n'existe plus", entry.file_id));
    const DesktopKeys machine_keys = parse_desktop_entry(*machine);
    const bool machine_starts = !is_true(machine_keys, kHiddenKey) && !is_false(machine_keys, kGnomeEnabledKey);
    if (enabled && machine_starts) {
      if (!platform::entry_exists(target)) return ok_status();
      return platform::remove_file(target);
    }
    text = enabled ? std::move(machine) : std::string(kGroup) + "\n";
  }
  std::string updated = with_desktop_key(*text, kHiddenKey, enabled ? "false" : "true");
  if (enabled && is_false(parse_desktop_entry(updated), kGnomeEnabledKey))
    updated = with_desktop_key(updated, kGnomeEnabledKey, "true");
  std::error_code ec;
  fs::create_directories(folders.user, ec);
  if (ec) return error(os_error_text(ec.value()));
  return platform::write_file_replacing(target, updated, 0644);
}

Status set_startup_enabled(const StartupEntry& entry, bool enabled) {
  return set_startup_enabled(entry, enabled, platform::autostart_folders());
}

}  // namespace mardelion
