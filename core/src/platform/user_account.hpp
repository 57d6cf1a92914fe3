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
  std::string shell;          // the login shell; may be empty
  std::vector<gid_t> groups;  // every group the account belongs to
};

// The account of `uid` from the system's user database, or nothing when there is none.
std::optional<UserAccount> user_account(uid_t uid);

// Who has a group, as the system's account database tells (local files, a directory through
// LDAP or sssd): its name, the names its member list gives, and the accounts whose primary group
// it is that an enumeration of the accounts finds.
struct GroupAccounts {
  std::string name;
  std::vector<std::string> listed;
  std::vector<uid_t> primary;
};

// The accounts of group `gid`, or nothing when the group is unknown or the database could not be
// read to its end.
std::optional<GroupAccounts> group_accounts(gid_t gid);

// The account's primary group when the system shows that no one else is in it: the user's
// private group (as Debian makes one for each user), named as the account, with no other member
// in its member list and no other account found with it as primary group. Its write permission
// then gives no one else write. A directory need not enumerate its accounts (sssd does not by
// default), so that the accounts sharing a primary group ("domain users") may go unseen: a group
// named otherwise is never counted as the user's own. Nothing otherwise.
std::optional<gid_t> own_group(const UserAccount& account, const GroupAccounts& group);

// The same, the group's accounts asked of the system's account database.
std::optional<gid_t> own_group(const UserAccount& account);

}  // namespace mardelion::platform
