#pragma once
// What the file-lock lookup reads of the system: a file's identity (device and inode), and for
// each process its open files, its mapped files and the kernel's table of file locks. Readers
// take the /proc root so tests can point them at a fixture tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roots.hpp"
#include "result.hpp"

namespace mardelion::platform {

// A file as the kernel names it: the device's major and minor numbers and the inode.
struct FileIdentity {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t inode = 0;
  bool folder = false;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.major == b.major && a.minor == b.minor && a.inode == b.inode;
  }
};

// The identity of the file at `path`, links followed; the file error text "… (os error N)"
// when it cannot be examined (empty, missing, no right).
Result<FileIdentity> identify_file(const std::string& path);

// How reading one process's files went.
enum class FilesRead {
  Read,     // read whole
  Gone,     // the process ended meanwhile
  Refused,  // it exists but could not be read (another user's, without the right)
};

// Walks the process folders of one /proc tree. Buffers are kept between calls, so a lookup
// over every process allocates little. One reader per thread.
class ProcessFileReader {
 public:
  explicit ProcessFileReader(const SystemRoots& roots);
  ~ProcessFileReader();
  ProcessFileReader(const ProcessFileReader&) = delete;
  ProcessFileReader& operator=(const ProcessFileReader&) = delete;

  // The PIDs of the process folders; empty when the tree cannot be listed.
  std::vector<uint32_t> pids();

  // Whether one of the process's open files (its /proc/[pid]/fd links) is `file`.
  FilesRead open_files_include(uint32_t pid, const FileIdentity& file, bool& found);

  // The process's /proc/[pid]/maps text; valid until the next call.
  FilesRead read_maps(uint32_t pid, std::string_view& text);

  // The kernel's lock table (/proc/locks); nothing when it cannot be read.
  std::optional<std::string> read_locks();

  // The process's name as the process list shows it (listed_name). Empty when gone.
  std::string process_name(uint32_t pid);

  // Whether a process folder exists for `pid`.
  bool exists(uint32_t pid);

 private:
  SystemRoots roots_;
  int proc_fd_ = -1;
  uint32_t own_pid_ = 0;  // this process, when the tree is a live /proc
  std::vector<char> listing_;
  std::string buffer_;
  std::string link_;
};

}  // namespace mardelion::platform
