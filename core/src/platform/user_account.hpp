#pragma once
// The accounts the program may hand a program to.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mardelion::platform {

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::filesystem::path home;
  std::vector<gid_t> groups;  // every group the account belongs to
};

// The account of `uid` from the system's user database, or nothing when there is none.
std::optional<UserAccount> user_account(uid_t uid);

}  // namespace mardelion::platform
