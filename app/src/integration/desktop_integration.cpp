/*
 * Reads and writes the desktop entries behind the two integration settings. read_entry tells
 * whether an entry file exists and pulls out the single Exec value of its [Desktop Entry] group;
 * writers build the whole text with entry_text and replace the file in one write. The autostart
 * entry lives under the user's configuration folder. The system monitor override is placed under
 * usr/local/share/applications of the system root, and switching it is refused while its Exec line
 * belongs to another program. The overloads without roots use the running program and this
 * machine's roots.
 */
#include "integration/desktop_integration.hpp"

#include <fmt/format.h>

#include "platform/autostart.hpp"
#include "platform/files.hpp"

namespace mardelion {
namespace {

// Read limit for an entry file; when the read fails, read_entry leaves exec empty while exists
// stays true.
constexpr std::size_t kEntryLimit = 65536;

struct EntryRead {
  bool exists = false;
  std::optional<std::string> exec;  // empty with exists: unreadable
};

// Resolves the desktop entry format's string escapes (\s \n \t \r \\).
std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A lone backslash at the very end of the value is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    const char c = v[++i];
    // An unknown escape keeps only the character after the backslash: "\;" gives ";" and "\\"
    // gives "\".
    out.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
  }
  return out;
}

// The Exec key of the [Desktop Entry] group, unescaped.
std::optional<std::string> exec_line(std::string_view text) {
  bool in_main = false;
  std::optional<std::string> exec;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still handled; after it, text is empty and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Each group header switches the state, so an Exec line inside a later group such as
      // [Desktop Action ...] is ignored.
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main || !line.starts_with("Exec")) continue;
    std::string_view rest = line.substr(4);
    const std::size_t eq = rest.find('=');
    // The key must be exactly "Exec" with only blanks before '=': "Exec = x" is accepted, but
    // "Exec[fr]=x" and "ExecFoo=x" are skipped.
    if (eq == std::string_view::npos || rest.substr(0, eq).find_first_not_of(" \t") != std::string_view::npos) continue;
    rest = rest.substr(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (exec) return std::nullopt;  // twice: no telling which one counts
    exec = unescape_value(rest);
  }
  // An empty Exec value is treated the same as having no command.
  if (exec && exec->empty()) return std::nullopt;
  return exec;
}

EntryRead read_entry(const std::filesystem::path& path) {
  EntryRead read;
  read.exists = platform::entry_exists(path);
  if (!read.exists) return read;
  if (auto text = platform::read_bounded_file(path, kEntryLimit)) read.exec = exec_line(*text);
  return read;
}

// Whether an Exec line starts another copy of this program: its program's file name is
// "mardelion", wherever it lies.
bool is_mardelion_copy(std::string_view exec) {
  std::string program;
  if (exec.starts_with('"')) {
    // A quoted program runs up to the closing quote, and a backslash keeps the character after it:
    // "\"/opt/m/Mardelion\" --tray" gives /opt/m/Mardelion, whose lower-cased file name matches.
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program.push_back(exec[i]);
    }
  } else {
    // Unquoted, the program runs up to the first space, or to the end when there is none.
    program = std::string(exec.substr(0, exec.find(' ')));
  }
  std::string name = std::filesystem::path(program).filename().string();
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "mardelion";
}

// Escapes a value for the entry format (a backslash doubled, line breaks written out).
std::string escape_value(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

std::string entry_text(const std::string& exec, std::string_view extra) {
  // extra comes right after the Exec line, so each of its lines must end with its own newline.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Mardelion\nGenericName=Gestionnaire des tâches\n"
      "Comment=Processus, performances et services de la machine\nIcon=mardelion\nExec={}\n{}",
      escape_value(exec), extra);
}

Status write_entry(const std::filesystem::path& path, const std::string& text) {
  // The file is written with mode 0644, and missing parent folders are created.
  return platform::write_file_replacing(path, text, 0644, platform::MissingFolders::Made);
}

}  // namespace

IntegrationRoots integration_roots() {
  IntegrationRoots roots;
  if (const auto config = platform::user_config_folder()) roots.config_home = *config;
  return roots;
}

std::string quoted_exe_path(const std::filesystem::path& exe) {
  std::string out = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');  // a field code otherwise
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Result<std::string> quoted_exe_path() {
  auto exe = platform::own_executable();
  if (!exe) return error(exe.error());
  return quoted_exe_path(*exe);
}

std::filesystem::path autostart_entry(const IntegrationRoots& roots) {
  return roots.config_home / "autostart" / "mardelion.desktop";
}

std::optional<std::string> autostart_command(const IntegrationRoots& roots) {
  // Without a configuration folder, the result is empty rather than a path relative to the working
  // directory.
  if (roots.config_home.empty()) return std::nullopt;
  return read_entry(autostart_entry(roots)).exec;
}

Status set_start_with_session(bool enable, const std::filesystem::path& exe, const IntegrationRoots& roots) {
  if (roots.config_home.empty()) return error(platform::kNoConfigFolderText);
  const auto path = autostart_entry(roots);
  if (!enable) return platform::remove_file(path);
  // The entry outlives a purged package (which never touches home folders): TryExec has every
  // reader skip it once the program is gone, rather than try to start it at each login.
  return write_entry(path, entry_text(quoted_exe_path(exe) + " --tray",
                                      fmt::format("TryExec={}\nX-GNOME-Autostart-enabled=true\n", escape_value(exe.string()))));
}

std::optional<std::filesystem::path> taskmgr_override_entry(const IntegrationRoots& roots) {
  // Both folders are taken under roots.system, so tests can point them into a temporary tree.
  const auto shipped = roots.system.at("usr/share/applications");
  const auto overrides = roots.system.at("usr/local/share/applications");
  for (const char* name : kSystemMonitorEntries) {
    // The first listed monitor with an entry in either folder decides. The result is always in the
    // overrides folder, even when only the shipped entry exists.
    if (platform::entry_exists(shipped / name) || platform::entry_exists(overrides / name)) return overrides / name;
  }
  return std::nullopt;
}

std::optional<std::string> taskmgr_override_holder(const IntegrationRoots& roots) {
  const auto entry = taskmgr_override_entry(roots);
  if (!entry) return std::nullopt;
  return read_entry(*entry).exec;
}

bool taskmgr_replaced_by_us(const std::filesystem::path& exe, const IntegrationRoots& roots) {
  const auto entry = taskmgr_override_entry(roots);
  if (!entry) return false;
  const auto read = read_entry(*entry);
  // An exact string comparison: a copy of this program installed at another path does not count as
  // this one.
  return read.exec && *read.exec == quoted_exe_path(exe);
}

Status set_taskmgr_replacement(bool enable, const std::filesystem::path& exe, const IntegrationRoots& roots) {
  const auto entry = taskmgr_override_entry(roots);
  if (!entry) return error("aucun moniteur système installé : rien à remplacer");
  const auto read = read_entry(*entry);
  // An entry that exists but cannot be read is neither overwritten nor removed.
  if (read.exists && !read.exec)
    return error(fmt::format("l'entrée {} existe mais est illisible : elle est laissée telle quelle", entry->string()));
  const std::string ours = quoted_exe_path(exe);
  // An override held by any copy of this program may be taken over or removed; one held by another
  // program blocks both switching on and switching off.
  if (read.exec && *read.exec != ours && !is_mardelion_copy(*read.exec))
    return error(fmt::format("déjà remplacé par {} : désactivez ce réglage dans ce programme d'abord", *read.exec));
  // The installation check applies only to switching on, so an uninstalled copy can still remove
  // its override.
  if (enable && !is_installed(exe, roots.system)) return error("installez d'abord Mardelion (dans /usr ou /opt)");
  if (!enable) return platform::remove_file(*entry);
  // The package's removal script knows this entry by its Exec line and X-Mardelion-Replaces.
  return write_entry(*entry, entry_text(ours, fmt::format("Categories=System;Monitor;\nX-Mardelion-Replaces={}\n",
                                                          entry->filename().string())));
}

bool taskmgr_replaced_by_us() {
  auto exe = platform::own_executable();
  // When the program's own path cannot be found, the answer is false.
  return exe && taskmgr_replaced_by_us(*exe, integration_roots());
}

Status set_taskmgr_replacement(bool enable) {
  auto exe = platform::own_executable();
  if (!exe) return error(exe.error());
  return set_taskmgr_replacement(enable, *exe, integration_roots());
}

}  // namespace mardelion
