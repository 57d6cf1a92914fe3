/*
 * Wraps the Linux calls used to walk a /proc-like tree relative to an open folder descriptor. It
 * opens folders and files with openat, lists entries from raw getdents64 records, and reads small
 * files, link targets and file heads into caller-owned buffers that grow and are reused across
 * calls. Failures return false, empty or none rather than throwing, and callers use errno to tell
 * a refusal from a vanished entry.
 */
#include "process/proc_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>

namespace mardelion::proc {

Fd open_dir(int dirfd, const char* name, bool path_only) {
  const int flags = O_DIRECTORY | O_CLOEXEC | (path_only ? O_PATH : O_RDONLY);
  return Fd(::openat(dirfd, name, flags));
}

// The buffer is kept at 32 KiB or more so each getdents64 call returns many records. The loop
// repeats, retrying on EINTR, until the kernel returns 0 at the end of the folder.
bool list_dir(int dirfd, std::vector<char>& buffer, void (*visit)(void*, std::string_view), void* context) {
  if (buffer.size() < 32768) buffer.resize(32768);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dirfd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (long off = 0; off < n;) {
      // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
      const char* rec = buffer.data() + off;
      // memcpy reads the 16-bit record length without an unaligned access. A zero length would
      // revisit the same record forever, so it ends the listing as a failure.
      unsigned short reclen = 0;
      std::memcpy(&reclen, rec + 16, sizeof reclen);
      if (reclen == 0) return false;
      const std::string_view name(rec + 19);
      if (name != "." && name != "..") visit(context, name);
      off += reclen;
    }
  }
}

Fd open_file_at(int dirfd, const char* name) { return Fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC)); }

bool read_small(int fd, std::string& buffer) {
  // The buffer doubles whenever a read fills it. For a 5000-byte file, 4096 bytes are read at
  // offset 0; the buffer then grows to 8192, the second pread returns 904 < 4096, and the loop
  // ends with 5000 bytes used.
  if (buffer.size() < 4096) buffer.resize(std::max<size_t>(buffer.capacity(), 4096));
  size_t used = 0;
  for (;;) {
    if (used == buffer.size()) buffer.resize(buffer.size() * 2);
    const size_t want = buffer.size() - used;
    const ssize_t n = ::pread(fd, buffer.data() + used, want, off_t(used));
    if (n < 0) {
      if (errno == EINTR) continue;
      buffer.clear();
      return false;
    }
    used += size_t(n);
    if (size_t(n) < want) break;
  }
  buffer.resize(used);
  return true;
}

bool is_refusal(int error) { return error == EACCES || error == EPERM; }

bool read_small_at(int dirfd, const char* name, std::string& buffer, bool& refused) {
  refused = false;
  const Fd f = open_file_at(dirfd, name);
  if (f && read_small(f.get(), buffer)) return true;
  refused = is_refusal(errno);  // of the open or of the read, whichever failed
  return false;
}

bool read_small_at(int dirfd, const char* name, std::string& buffer) {
  bool refused = false;
  return read_small_at(dirfd, name, buffer, refused);
}

bool read_link_at(int dirfd, const char* name, std::string& out) {
  if (out.size() < 256) out.resize(256);
  for (;;) {
    // readlinkat neither NUL-terminates nor reports truncation, so a result that fills the buffer
    // may be cut. The buffer doubles from 256 to 64 KiB and the call repeats; a target still
    // filling 64 KiB fails.
    const ssize_t n = ::readlinkat(dirfd, name, out.data(), out.size());
    if (n < 0) {
      out.clear();
      return false;
    }
    if (static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return true;
    }
    if (out.size() >= 65536) {
      out.clear();
      return false;
    }
    out.resize(out.size() * 2);
  }
}

std::string read_head_at(int dirfd, const char* name, size_t size) {
  // O_NOCTTY and O_NONBLOCK keep the open from taking a terminal or waiting on a FIFO the link may
  // point to.
  Fd f(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!f) return {};
  std::string out(size, '\0');
  size_t used = 0;
  while (used < size) {
    const ssize_t n = ::read(f.get(), out.data() + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    // An error or end of file keeps the bytes read so far.
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

std::optional<int64_t> size_at(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, 0) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

bool fd_folder_sizes_are_counts(const std::string& proc_root) {
  struct statfs fs {};
  if (::statfs(proc_root.c_str(), &fs) != 0 || fs.f_type != 0x9fa0 /* PROC_SUPER_MAGIC */) return false;
  // Our own fd folder holds at least standard input, output and error; older kernels say 0.
  struct stat st {};
  return ::stat((proc_root + "/self/fd").c_str(), &st) == 0 && st.st_size > 0;
}

std::optional<uint64_t> socket_inode(std::string_view t) {
  constexpr std::string_view prefix = "socket:[";
  // There must be at least one character between "socket:[" and "]". from_chars must stop exactly
  // at the closing bracket, so "socket:[12x]" or an overflowing number gives none.
  if (t.size() < prefix.size() + 2 || t.substr(0, prefix.size()) != prefix || t.back() != ']') return std::nullopt;
  uint64_t inode = 0;
  const char* first = t.data() + prefix.size();
  const char* last = t.data() + t.size() - 1;
  auto [p, ec] = std::from_chars(first, last, inode);
  if (ec != std::errc() || p != last) return std::nullopt;
  return inode;
}

}  // namespace mardelion::proc
