#include "platform/open_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/file_reader.hpp"
#include "process/proc_dir.hpp"
#include "process/proc_parse.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<uint32_t>(major(info.st_dev)), static_cast<uint32_t>(minor(info.st_dev)),
                      static_cast<uint64_t>(info.st_ino), S_ISDIR(info.st_mode)};
}

FilesRead failure_kind(int code) { return code == ENOENT || code == ESRCH ? FilesRead::Gone : FilesRead::Refused; }

std::optional<uint32_t> pid_of(std::string_view name) {
  uint32_t pid = 0;
  if (name.empty() || name[0] < '1' || name[0] > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

Result<FileIdentity> identify_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return error(os_error_text(errno));
  return identity_of(info);
}

ProcessFileReader::ProcessFileReader(const SystemRoots& roots)
    : roots_(roots), proc_fd_(::open(roots.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // Our own folder, where the tree has one (a live /proc): its open files are our descriptors.
  std::string self;
  if (proc_fd_ >= 0 && proc::read_link_at(proc_fd_, "self", self)) own_pid_ = pid_of(self).value_or(0);
}

ProcessFileReader::~ProcessFileReader() {
  if (proc_fd_ >= 0) ::close(proc_fd_);
}

std::vector<uint32_t> ProcessFileReader::pids() {
  std::vector<uint32_t> found;
  if (proc_fd_ < 0) return found;
  // A fresh descriptor each time: a listing reads from the descriptor's position.
  proc::Fd listing = proc::open_dir(proc_fd_, ".");
  if (!listing) return found;
  proc::for_each_entry(listing.get(), listing_, [&](std::string_view name) {
    if (const auto pid = pid_of(name)) found.push_back(*pid);
  });
  return found;
}

FilesRead ProcessFileReader::open_files_include(uint32_t pid, const FileIdentity& file, bool& found) {
  found = false;
  char name[32];
  const auto end = std::to_chars(name, name + sizeof name - 4, pid).ptr;
  std::memcpy(end, "/fd", 4);
  proc::Fd folder = proc::open_dir(proc_fd_, name);
  if (!folder) return failure_kind(errno);
  bool refused = false;
  bool listed = proc::for_each_entry(folder.get(), listing_, [&](std::string_view entry) {
    if (found) return;
    char entry_name[32];
    if (entry.size() >= sizeof entry_name) return;
    entry.copy(entry_name, entry.size());
    entry_name[entry.size()] = '\0';
    struct stat info {};
    // Following the link gives the open file itself; pipes, sockets and the like carry
    // identities of their own filesystems and never match a file on disk. Our own files are
    // looked at through the descriptors themselves, without a walk through /proc: the
    // collector keeps a stat file open for each process.
    int own = -1;
    const bool ours = pid == own_pid_ && std::from_chars(entry.data(), entry.data() + entry.size(), own).ec == std::errc();
    if ((ours ? ::fstat(own, &info) : ::fstatat(folder.get(), entry_name, &info, 0)) == 0) {
      if (identity_of(info) == file) found = true;
    } else if (errno == EACCES || errno == EPERM) {
      refused = true;  // the folder could be listed, but not where its links lead
    }
  });
  if (!listed) return failure_kind(errno);
  return refused && !found ? FilesRead::Refused : FilesRead::Read;
}

FilesRead ProcessFileReader::read_maps(uint32_t pid, std::string_view& text) {
  char name[32];
  const auto end = std::to_chars(name, name + sizeof name - 6, pid).ptr;
  std::memcpy(end, "/maps", 6);
  if (!proc::read_small_at(proc_fd_, name, buffer_)) {
    text = {};
    return failure_kind(errno);
  }
  text = buffer_;
  return FilesRead::Read;
}

std::optional<std::string> ProcessFileReader::read_locks() {
  std::string text;
  if (!proc::read_small_at(proc_fd_, "locks", text)) return std::nullopt;
  return text;
}

std::string ProcessFileReader::process_name(uint32_t pid) {
  const std::string folder = std::to_string(pid);
  std::string comm;
  if (!proc::read_small_at(proc_fd_, (folder + "/comm").c_str(), comm)) return {};
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  proc::read_link_at(proc_fd_, (folder + "/exe").c_str(), link_);  // cleared when refused
  std::string command;
  if (!read_file_at(proc_fd_, (folder + "/cmdline").c_str(), command)) command.clear();
  return std::string(listed_name(comm, link_, command));
}

bool ProcessFileReader::exists(uint32_t pid) {
  struct stat info {};
  return ::fstatat(proc_fd_, std::to_string(pid).c_str(), &info, 0) == 0;
}

}  // namespace mardelion::platform
