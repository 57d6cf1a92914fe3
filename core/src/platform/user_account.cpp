/*
 * Decides whether an account's primary group is its own: named as the account, and with no other
 * name in its member list or other uid among its primary holders.
 */
#include "platform/user_account.hpp"

#include <algorithm>

namespace mardelion::platform {

std::optional<gid_t> own_group(const UserAccount& account, const GroupAccounts& group) {
  const bool another_listed = std::any_of(group.listed.begin(), group.listed.end(),
                                          [&](const std::string& member) { return member != account.name; });
  const bool another_primary = std::any_of(group.primary.begin(), group.primary.end(),
                                           [&](uid_t uid) { return uid != account.uid; });
  // Empty lists pass, so a group found with no members at all still counts.
  if (group.name != account.name || another_listed || another_primary) return std::nullopt;
  return account.gid;
}

}  // namespace mardelion::platform
