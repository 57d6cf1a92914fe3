#pragma once
// The system's own programs, for the analyser's "unusual program" test: the names found in the
// folders where the system keeps its programs, and where the system installs programs at all.
// The folders are listed again only when they change, so the test costs a few stats per tick.

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/program_folders.hpp"

namespace mardelion {

class SystemPrograms {
 public:
  // The folders below `root` ("/" on this machine; a fixture tree in tests).
  explicit SystemPrograms(std::filesystem::path root = "/");

  // Lists again each folder whose stamp changed since the last listing. Once per tick.
  void refresh();

  // Whether a program of this name lies in /usr/bin, /usr/sbin or /usr/lib/systemd.
  bool is_system_name(std::string_view name) const;

  // Whether an executable path lies where the system installs programs: under /usr (not
  // /usr/local, the administrator's own), or /bin, /sbin, /lib, /lib64 of older layouts.
  static bool in_system_tree(std::string_view path);

 private:
  struct Folder {
    std::filesystem::path path;
    std::optional<platform::FolderStamp> stamp;
    std::set<std::string, std::less<>> names;
  };
  std::array<Folder, 3> folders_;
};

}  // namespace mardelion
