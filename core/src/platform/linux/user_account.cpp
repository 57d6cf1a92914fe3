#include "platform/user_account.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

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

}  // namespace mardelion::platform
