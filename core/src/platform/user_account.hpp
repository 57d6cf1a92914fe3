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

// The account's primary group when it is a group of the account's own (as Debian makes one for
// each user): no other member in the group database, and no other account of /etc/passwd with it
// as primary group. Its write permission then gives no one else write. Nothing otherwise.
std::optional<gid_t> own_group(const UserAccount& account);

}  // namespace mardelion::platform
