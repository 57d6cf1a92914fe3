/*
 * Keeps /proc stat descriptors open by PID, up to a limit taken from the open-file limit. read
 * goes through a kept descriptor, or opens the file by name and keeps it while there is room.
 * close_unread, called once all of a sample's reads are done, closes the files of PIDs not read
 * since the previous call. descriptors_ mirrors files_ by descriptor number so that holds()
 * answers without a search.
 */
#include "process/stat_files.hpp"

#include <sys/resource.h>

#include <iterator>

namespace mardelion {
namespace {

// Descriptors left to the rest of the program beside the kept files.
constexpr size_t reserved_descriptors = 64;

size_t default_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  const size_t half = size_t(limit.rlim_cur) / 2;
  // For example, a soft limit of 1024 gives 1024 / 2 − 64 = 448 kept files. A limit of 128 or less
  // gives 0, so nothing is kept.
  return half > reserved_descriptors ? half - reserved_descriptors : 0;
}

}  // namespace

StatFiles::StatFiles() : limit_(default_limit()) {}

bool StatFiles::read(int proc_dir, uint32_t pid, const char* path, std::string& out) {
  const auto found = files_.find(pid);
  if (found != files_.end()) {
    if (proc::read_small(found->second.file.get(), out)) {
      found->second.read = true;
      return true;
    }
    forget(found);  // its process was reaped: the PID may have a new owner
  }
  proc::Fd file = proc::open_file_at(proc_dir, path);
  // Past the limit the file was still read by name; it is just not entered in files_ or
  // descriptors_.
  if (!file || !proc::read_small(file.get(), out)) return false;
  if (files_.size() < limit_) {
    const size_t fd = size_t(file.get());
    if (fd >= descriptors_.size()) descriptors_.resize(fd + 1);
    descriptors_[fd] = true;
    // read starts true, so the close_unread that ends this sample keeps it.
    files_.emplace(pid, Kept{std::move(file), true});
  }
  return true;
}

void StatFiles::forget(std::unordered_map<uint32_t, Kept>::iterator it) {
  descriptors_[size_t(it->second.file.get())] = false;
  files_.erase(it);
}

void StatFiles::close_unread() {
  for (auto it = files_.begin(); it != files_.end();) {
    if (!it->second.read) {
      // std::next is taken before forget, because its erase invalidates `it`. A surviving file has
      // its flag cleared, so it must be read again before the next call.
      const auto next = std::next(it);
      forget(it);
      it = next;
    } else {
      it->second.read = false;
      ++it;
    }
  }
}

}  // namespace mardelion
