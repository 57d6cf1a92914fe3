#include "startup/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "startup/entry_edit.hpp"
#include "startup/entry_readers.hpp"
#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "text/fields.hpp"
#include "text/unicode_lower.hpp"
#include "text/utf8.hpp"

namespace mardelion {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kSwitchedOff = "[Desktop Entry]\nType=Application\nHidden=true\n";
constexpr std::string_view kSuffix = ".desktop";
// Entries are a few hundred bytes; a larger file is still an entry (the readers take it whole).
constexpr size_t kMaxEntryBytes = 1024 * 1024;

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

// The key name of a "key=value" line, or nothing for another line.
std::optional<std::string_view> key_of(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trimmed(line.substr(0, eq));
}

// The name a French desktop shows: Name[fr_FR], else Name[fr], else Name.
std::string french_name(const DesktopKeys& keys) {
  for (const std::string_view key : {"Name[fr_FR]", "Name[fr]", "Name"})
    if (auto it = keys.find(key); it != keys.end() && !it->second.empty()) return it->second;
  return {};
}

bool program_exists(std::string_view name) { return platform::find_program(name).has_value(); }

// One file of an entry's name. Links are followed (users link entries on purpose); a pipe,
// device or folder named like an entry is refused at once, never waited on, and passed over as
// the readers pass over it.
struct EntryFile {
  fs::path path;
  bool machine = false;
  std::optional<std::string> text;  // nothing: a regular file that cannot be read
};

std::optional<EntryFile> entry_file(const fs::path& path, bool machine) {
  auto text = platform::read_bounded_file(path, kMaxEntryBytes);
  if (text) return EntryFile{path, machine, std::move(*text)};
  if (platform::file_size(path)) return EntryFile{path, machine, std::nullopt};
  return std::nullopt;
}

// One entry's files: the user's and the first machine folder's that hold its name.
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
  for (const auto& path : files) {
    const std::string id = path.filename().string();
    auto slot = found.find(id);
    if (slot != found.end() && (user ? slot->second.user : slot->second.machine)) continue;
    auto file = entry_file(path, !user);
    if (!file) continue;
    if (slot == found.end()) {
      slot = found.emplace(id, Found{}).first;
      order.push_back(id);
    }
    (user ? slot->second.user : slot->second.machine) = std::move(file);
  }
}

// How each reader that reads a file of this name takes it. The generator skips files whose
// name starts with a dot.
struct ReaderView {
  EntryReader reader;
  EntryReading reading;
  EntryStart start;
};

std::vector<ReaderView> views_of(std::string_view id, std::string_view text, const std::vector<std::string>& desktops) {
  std::vector<ReaderView> views;
  for (const EntryReader reader : kEntryReaders) {
    if (reader == EntryReader::Generator && id.starts_with('.')) continue;
    EntryReading reading = read_entry_as(text, reader);
    const EntryStart start = entry_start(reading, reader, desktops, program_exists);
    views.push_back({reader, std::move(reading), start});
  }
  return views;
}

// The entry starts when any reader starts it; it is off when one at least reads it for this
// desktop; otherwise it is not this desktop's.
EntryStart combined_start(const std::vector<ReaderView>& views) {
  EntryStart best = EntryStart::NotHere;
  for (const auto& v : views) best = std::max(best, v.start);
  return best;
}

// The keys to show: those of a reader that starts the entry (its command is what runs), else
// of one that reads it, else what can be made of the lines.
DesktopKeys shown_keys(const std::vector<ReaderView>& views, std::string_view text) {
  for (const EntryStart wanted : {EntryStart::On, EntryStart::Off})
    for (const auto& v : views)
      if (v.start == wanted && v.reading.readable) return v.reading.keys;
  return parse_desktop_entry(text);
}

std::string stem_of(std::string_view id) { return std::string(id.substr(0, id.size() - kSuffix.size())); }

std::optional<StartupEntry> entry_of(const std::string& id, const Found& f, const platform::AutostartFolders& folders) {
  // The first file of the name is what every reader reads. A user's file holding only the
  // switch keys switches the machine's entry, which keeps its name, command and source.
  const EntryFile& first = f.user ? *f.user : *f.machine;
  const bool switches_machine = f.user && f.machine && f.user->text && holds_only_switch_keys(*f.user->text);
  const EntryFile& described = switches_machine ? *f.machine : first;

  StartupEntry e;
  e.file_id = make_valid_utf8_uncomposed(id);
  e.machine = described.machine;
  e.location = described.machine ? kMachineAutostartLabel : kUserAutostartLabel;
  if (!first.text) {
    // Too large or closed to us: a reader may still start it.
    e.name = stem_of(e.file_id);
    return e;
  }
  // A file of switch keys alone has no command: read in place of the machine's, it starts
  // nothing for any reader.
  const auto views = views_of(id, *first.text, folders.desktops);
  EntryStart start = switches_machine ? EntryStart::Off : combined_start(views);
  // A user's file that no reader takes (no Type, say) still hides the machine's entry of its
  // name: that entry is off, and switching it on gives the file what it lacks.
  if (start == EntryStart::NotHere && f.user && f.machine && f.machine->text &&
      combined_start(views_of(id, *f.machine->text, folders.desktops)) != EntryStart::NotHere)
    start = EntryStart::Off;
  if (start == EntryStart::NotHere) return std::nullopt;
  e.enabled = start == EntryStart::On;

  DesktopKeys keys;
  if (switches_machine) {
    if (described.text) {
      // A switch of an entry that is not this desktop's changes nothing here.
      const auto machine_views = views_of(id, *described.text, folders.desktops);
      if (combined_start(machine_views) == EntryStart::NotHere) return std::nullopt;
      keys = shown_keys(machine_views, *described.text);
    }
  } else {
    keys = shown_keys(views, *first.text);
  }
  e.name = make_valid_utf8(french_name(keys));
  if (e.name.empty()) e.name = stem_of(e.file_id);
  e.command = make_valid_utf8_uncomposed(value_of(keys, "Exec"));
  const auto args = parse_exec(e.command, e.name, described.path.string());
  if (!args.empty())
    if (auto program = platform::find_program(args.front())) e.path = make_valid_utf8_uncomposed(*program);
  return e;
}

// A file name of the folders, never a path.
bool plain_file_id(std::string_view id) {
  return id.ends_with(kSuffix) && id.size() > kSuffix.size() && id.find('/') == std::string_view::npos;
}

// Whether some reader reads a command to run.
bool has_command(std::string_view text) {
  for (const EntryReader reader : kEntryReaders) {
    const auto reading = read_entry_as(text, reader);
    if (!trimmed(value_of(reading.keys, "Exec")).empty()) return true;
  }
  return false;
}

// Whether GNOME's own switch keeps gnome-session from starting the file.
bool switched_off_by_gnome_key(std::string_view text) {
  return read_entry_as(text, EntryReader::KeyFile).gnome_switched_off;
}

// `text` with the keys of the machine's entry that it lacks (but the switch keys), in the
// machine entry's order, their lines as the machine's file writes them. A translation of a key
// the user wrote is not lacking: the machine's Name[fr] would show over the user's own Name.
std::string with_missing_keys(std::string text, std::string_view machine) {
  const EntryReader source =
      read_entry_as(machine, EntryReader::KeyFile).readable ? EntryReader::KeyFile : EntryReader::Generator;
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& line : entry_lines(machine, source)) {
    if (!line.in_main_group() || line.name == kHiddenKey || line.name == kGnomeEnabledKey) continue;
    auto same = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == line.name; });
    if (same == lines.end()) lines.emplace_back(line.name, line.value);
    else if (source == EntryReader::KeyFile) same->second = line.value;  // its last value counts
  }
  std::vector<DesktopKeys> present;
  for (const EntryReader reader : kEntryReaders) present.push_back(read_entry_as(text, reader).keys);
  auto absent = [&](std::string_view key) {
    return std::all_of(present.begin(), present.end(),
                       [&](const DesktopKeys& k) { return trimmed(value_of(k, key)).empty(); });
  };
  auto lacks = [&](const std::string& key) { return absent(key) && absent(key.substr(0, key.find('['))); };
  // Each key goes right under the header: the last one first.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (lacks(it->first)) text = with_desktop_key(text, it->first, it->second);
  return text;
}

// Whether no reader starts what `text` describes, whatever the desktop: what switching off must
// leave.
bool hidden_for_every_reader(std::string_view text) {
  for (const EntryReader reader : kEntryReaders) {
    const auto reading = read_entry_as(text, reader);
    if (reading.readable && !reading.hidden) return false;
  }
  return true;
}

Status write_entry(const fs::path& target, std::string_view text) {
  return platform::write_file_replacing(target, text, 0644, platform::MissingFolders::Made);
}

}  // namespace

DesktopKeys parse_desktop_entry(std::string_view text) {
  DesktopKeys keys;
  bool in_group = false;
  std::string_view rest = without_byte_order_mark(text), raw;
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

Status set_startup_enabled(const StartupEntry& entry, bool enabled, const platform::AutostartFolders& folders) {
  if (!plain_file_id(entry.file_id)) return error(fmt::format("entrée de démarrage invalide : {}", entry.file_id));
  if (folders.user.empty()) return error(platform::kNoConfigFolderText);
  const fs::path target = folders.user / entry.file_id;
  // The user's file; what is no regular file there (a pipe, a broken link) is replaced.
  std::optional<std::string> text;
  if (auto read = platform::read_bounded_file(target, kMaxEntryBytes)) text = std::move(*read);
  else if (platform::file_size(target)) return error(fmt::format("l'entrée {} est illisible : {}", entry.file_id, read.error()));
  std::optional<std::string> machine;
  for (const auto& folder : folders.system)
    if (auto file = entry_file(folder / entry.file_id, true); file && file->text) {
      machine = std::move(file->text);
      break;
    }

  if (!text || holds_only_switch_keys(*text)) {
    // The machine's entry: the user's file only switches it, so the entry keeps the machine's
    // name, command and source. Off is the standard override, Hidden with the Type GLib's loader
    // needs to read the file at all (one it cannot read leaves gnome-session to the machine's,
    // which then starts); on removes that override when the machine's entry starts by itself. A
    // machine entry that is off by itself needs a whole copy to be switched on: a file without a
    // command would start nothing.
    if (!machine) return error(fmt::format("l'entrée {} n'existe plus", entry.file_id));
    if (!enabled) return write_entry(target, std::string(kSwitchedOff));
    if (combined_start(views_of(entry.file_id, *machine, folders.desktops)) == EntryStart::On)
      return platform::entry_exists(target) ? platform::remove_file(target) : ok_status();
    text = std::move(machine);
    machine.reset();
  }
  // An entry of its own: only its switch changes, every other line kept.
  std::string updated = with_desktop_key(*text, kHiddenKey, enabled ? "false" : "true");
  if (!enabled) {
    if (!hidden_for_every_reader(updated))
      return error(fmt::format("impossible de désactiver {} : son fichier se lit autrement selon la session", entry.file_id));
    return write_entry(target, updated);
  }
  if (switched_off_by_gnome_key(updated)) updated = with_desktop_key(updated, kGnomeEnabledKey, "true");
  if (!has_command(updated)) {
    // Without a command of its own it starts nothing: it takes the machine entry's keys it lacks.
    if (!machine) return error(fmt::format("l'entrée {} n'a aucune commande à lancer", entry.file_id));
    updated = with_missing_keys(std::move(updated), *machine);
  }
  if (combined_start(views_of(entry.file_id, updated, folders.desktops)) != EntryStart::On)
    return error(fmt::format("impossible d'activer {} : aucune session ne lancerait son fichier tel qu'il est écrit", entry.file_id));
  return write_entry(target, updated);
}

Status set_startup_enabled(const StartupEntry& entry, bool enabled) {
  return set_startup_enabled(entry, enabled, platform::autostart_folders());
}

}  // namespace mardelion
