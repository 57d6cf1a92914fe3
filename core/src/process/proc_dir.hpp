#pragma once
// Thin directory and link helpers for walking /proc (and fixture trees laid out like it):
// open a folder once, list it with getdents64 into a reused buffer, read links and the first
// bytes of a file relative to it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/owned_fd.hpp"

namespace mardelion::proc {

using Fd = platform::OwnedFd;

// Opens the folder `name` under `dirfd` (AT_FDCWD for a plain path). `path_only` gives an
// O_PATH handle, enough as the base of openat and cheaper to open.
Fd open_dir(int dirfd, const char* name, bool path_only = false);

// Calls `visit(name)` for each entry of the folder opened by open_dir (not path_only) except "." and "..". The names are
// valid only during the call. Returns false when the folder cannot be read.
bool list_dir(int dirfd, std::vector<char>& buffer, void (*visit)(void* context, std::string_view name),
              void* context);

template <class F>
bool for_each_entry(int dirfd, std::vector<char>& buffer, F&& f) {
  return list_dir(dirfd, buffer, [](void* c, std::string_view n) { (*static_cast<F*>(c))(n); }, &f);
}

// Opens the file `name` under `dirfd` for reading.
Fd open_file_at(int dirfd, const char* name);

// Reads the small /proc file open as `fd` whole into `buffer`, from its start whatever was read
// before: a file kept open gives the kernel's current text at each call. False on a read error
// (for a /proc file, its process has ended).
bool read_small(int fd, std::string& buffer);

// Reads a small /proc file whole into `buffer` (kept and reused). A read that returns less
// than asked ends it: /proc produces such files in one go, so the usual second read that
// returns 0 is saved. False when the file cannot be opened or read (a vanished process).
bool read_small_at(int dirfd, const char* name, std::string& buffer);

// Whether a failed call's error is the kernel refusing this user the file (EACCES, EPERM: another
// user's io, fd or fdinfo), rather than a process that has gone.
bool is_refusal(int error);

// As read_small_at; on failure, `refused` tells whether the kernel refused the file (is_refusal).
bool read_small_at(int dirfd, const char* name, std::string& buffer, bool& refused);

// The target of the link `name` under `dirfd` into `out`; false when it cannot be read.
bool read_link_at(int dirfd, const char* name, std::string& out);

// Up to `size` first bytes of the file (following links), or empty when it cannot be read.
std::string read_head_at(int dirfd, const char* name, size_t size);

// The st_size the kernel reports for `name` under `dirfd`; none when it cannot be stat'ed.
std::optional<int64_t> size_at(int dirfd, const char* name);

// True when `path` lies on a procfs whose fd folders report their entry count as their size.
bool fd_folder_sizes_are_counts(const std::string& proc_root);

// The inode number of a "socket:[N]" link target; none for anything else.
std::optional<uint64_t> socket_inode(std::string_view link_target);

// Where a process's files are opened from: its own folder once opened (for the many files of a
// process that ran or exec'd), else "<pid>/<file>" under /proc, which spares opening and closing
// the folder for the one or two files of a process read only for the idle round.
class PidFolder {
 public:
  PidFolder(int proc_dir, std::string_view pid) : proc_dir_(proc_dir), pid_(pid) {}
  bool open(const char* name) {
    dir_ = open_dir(proc_dir_, name, true);
    return bool(dir_);
  }
  int base() const { return dir_ ? dir_.get() : proc_dir_; }
  // The path of `name` relative to base(); valid until the next call.
  const char* operator()(std::string_view name) {
    if (dir_) {
      name.copy(path_, std::min(name.size(), sizeof path_ - 1));
      path_[std::min(name.size(), sizeof path_ - 1)] = '\0';
      return path_;
    }
    const size_t n = std::min(pid_.size() + 1 + name.size(), sizeof path_ - 1);
    std::memcpy(path_, pid_.data(), pid_.size());
    path_[pid_.size()] = '/';
    name.copy(path_ + pid_.size() + 1, n - pid_.size() - 1);
    path_[n] = '\0';
    return path_;
  }

 private:
  int proc_dir_;
  std::string_view pid_;
  Fd dir_;
  char path_[64];
};

}  // namespace mardelion::proc
