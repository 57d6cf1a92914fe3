/*
 * Looks up a user's password entry and group memberships, and lists a group's members: the members
 * the group entry names, plus the accounts that have it as their primary group. user_account fills
 * a UserAccount and substitutes defaults for null fields. group_accounts copies the group entry,
 * then scans the whole password database under a process-wide lock. own_group looks up the
 * account's primary group and passes it to the two-argument overload.
 */
#include "platform/user_account.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace mardelion::platform {

std::optional<UserAccount> user_account(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A nonzero return (for example ERANGE when the 16 KiB buffer is too small) and a null result
  // for an unknown uid both give nothing.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  UserAccount account;
  account.uid = entry.pw_uid;
  account.gid = entry.pw_gid;
  account.name = entry.pw_name ? entry.pw_name : "";
  account.home = entry.pw_dir ? entry.pw_dir : "/";
  account.shell = entry.pw_shell ? entry.pw_shell : "";
  int count = 32;
  account.groups.resize(static_cast<size_t>(count));
  // With more than 32 groups the call returns -1 and sets count to the number needed, so the
  // second call is sized from it. A second failure leaves the list empty, and the next step then
  // keeps the primary gid alone.
  if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0) {
    account.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0) count = 0;
  }
  account.groups.resize(static_cast<size_t>(count));
  if (account.groups.empty()) account.groups.push_back(account.gid);
  return account;
}

std::optional<GroupAccounts> group_accounts(gid_t gid) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  GroupAccounts accounts;
  accounts.name = found->gr_name ? found->gr_name : "";
  // The name and listed members are copied into strings, so the buffer can be reused for each
  // password entry below.
  for (char** member = found->gr_mem; member && *member; ++member) accounts.listed.emplace_back(*member);
  // The enumeration's position is the C library's, one for the whole process.
  static std::mutex enumeration;
  std::lock_guard lock(enumeration);
  ::setpwent();
  passwd other{};
  passwd* read = nullptr;
  int code = 0;
  // The loop stops at the end of the database or on an error, and code keeps which one it was.
  while ((code = ::getpwent_r(&other, buffer.data(), buffer.size(), &read)) == 0 && read)
    if (read->pw_gid == gid) accounts.primary.push_back(read->pw_uid);
  ::endpwent();
  // A database not read to its end may hide another member.
  if (code != 0 && code != ENOENT) return std::nullopt;
  return accounts;
}

std::optional<gid_t> own_group(const UserAccount& account) {
  const auto group = group_accounts(account.gid);
  if (!group) return std::nullopt;
  return own_group(account, *group);
}

}  // namespace mardelion::platform
