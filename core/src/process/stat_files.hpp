#pragma once
// The stat files of the listed processes, kept open from one sample to the next.
//
// Reading /proc/[pid]/stat through a descriptor kept open costs a third of opening, reading and
// closing it by name: no path walk, no descriptor to allocate and free. A kept descriptor
// follows its process, never a later holder of the PID: once the process has been reaped its
// reads fail, and the file is opened again by name (the PID's new owner, if any).
//
// At most `limit` files are kept, half of what the process may open by default, so the rest of
// the program (sockets of the LAN server, the display, files) never runs short; beyond that the
// files are opened by name at each sample, as they were before.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "process/proc_dir.hpp"

namespace mardelion {

class StatFiles {
 public:
  StatFiles();
  explicit StatFiles(size_t limit) : limit_(limit) {}

  // Reads the stat file of `pid` into `out`: through its kept descriptor, else by the name
  // `path` under `proc_dir` ("<pid>/stat"), keeping the descriptor while there is room. False
  // when the process has ended.
  bool read(int proc_dir, uint32_t pid, const char* path, std::string& out);

  // Closes the files of the PIDs not read since the last call (processes that ended).
  void close_unread();

  // Whether `fd` is one of the kept files.
  bool holds(int fd) const { return fd >= 0 && size_t(fd) < descriptors_.size() && descriptors_[size_t(fd)]; }
  size_t kept() const { return files_.size(); }
  size_t limit() const { return limit_; }

 private:
  struct Kept {
    proc::Fd file;
    bool read = false;
  };
  void forget(std::unordered_map<uint32_t, Kept>::iterator it);

  std::unordered_map<uint32_t, Kept> files_;
  std::vector<bool> descriptors_;  // by descriptor number: kept here
  size_t limit_;
};

}  // namespace mardelion
