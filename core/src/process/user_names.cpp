/*
 * Caches account names from getpwuid_r by UID. The cache is cleared whenever the password file's
 * device, inode, size or modification time change, or when the file can no longer be stat'ed.
 */
#include "process/user_names.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "text/utf8.hpp"

namespace mardelion {

void UserNames::refresh() {
  Stamp now;
  struct stat st {};
  if (::stat(passwd_.c_str(), &st) == 0)
    now = Stamp{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  if (now != stamp_) {
    names_.clear();
    stamp_ = now;
  }
}

const std::string& UserNames::name(uint32_t uid) {
  if (auto it = names_.find(uid); it != names_.end()) return it->second;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found);
    // The buffer doubles on ERANGE from 16 KiB up to 1 MiB; any other failure ends the lookup.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    break;
  }
  if (!found || !pw.pw_name) return empty_;
  // The returned reference lasts until refresh clears the map, since unordered_map insertions
  // don't move existing elements.
  return names_.emplace(uid, make_valid_utf8(pw.pw_name)).first->second;
}

}  // namespace mardelion
