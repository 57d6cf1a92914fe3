#include "platform/user_account.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mardelion::platform {

std::optional<UserAccount> user_account(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  UserAccount account;
  account.uid = entry.pw_uid;
  account.gid = entry.pw_gid;
  account.name = entry.pw_name ? entry.pw_name : "";
  account.home = entry.pw_dir ? entry.pw_dir : "/";
  int count = 32;
  account.groups.resize(static_cast<size_t>(count));
  if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0) {
    account.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0) count = 0;
  }
  account.groups.resize(static_cast<size_t>(count));
  if (account.groups.empty()) account.groups.push_back(account.gid);
  return account;
}

std::optional<gid_t> own_group(const UserAccount& account) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(account.gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  for (char** member = found->gr_mem; member && *member; ++member)
    if (account.name != *member) return std::nullopt;
  std::FILE* accounts = std::fopen("/etc/passwd", "re");
  if (!accounts) return std::nullopt;
  bool alone = true;
  passwd other{};
  passwd* read = nullptr;
  int code = 0;
  while (alone && (code = ::fgetpwent_r(accounts, &other, buffer.data(), buffer.size(), &read)) == 0 && read)
    alone = read->pw_gid != account.gid || read->pw_uid == account.uid;
  std::fclose(accounts);
  // A file not read to its end may hide another member.
  if (!alone || (code != 0 && code != ENOENT)) return std::nullopt;
  return account.gid;
}

}  // namespace mardelion::platform
