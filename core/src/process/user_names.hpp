#pragma once
// Account names by UID, looked up once with getpwuid_r and cached. The cache is dropped when
// the password file changes (an account renamed or added), checked once per sample.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace mardelion {

class UserNames {
 public:
  explicit UserNames(std::filesystem::path passwd = "/etc/passwd") : passwd_(std::move(passwd)) {}

  // Drops the cache when the password file differs from the last check (size, time, inode).
  void refresh();

  // The account name of `uid`; empty when the system has none. A failed lookup is not
  // cached, so it is tried again for the next process of that user.
  const std::string& name(uint32_t uid);

 private:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::filesystem::path passwd_;
  Stamp stamp_;
  std::unordered_map<uint32_t, std::string> names_;
  std::string scratch_;
  std::string empty_;
};

}  // namespace mardelion
