/*
 * When running as root, rebuilds the process environment. The current variables, root's account
 * details and two path checks go to root_environment, and its result replaces every variable.
 */
#include "platform/root_environment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/files.hpp"
#include "platform/user_account.hpp"

extern char** environ;

namespace mardelion::platform {

Environment process_environment() {
  Environment now;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    // Splits at the first '=', so a value may itself contain '='. Entries with no '=' are dropped.
    if (equals != std::string_view::npos) now.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return now;
}

void use_root_environment() {
  if (::geteuid() != 0) return;
  const Environment given = process_environment();
  RootAccount own;
  // If account 0 cannot be looked up, own stays default-constructed.
  if (const auto root = user_account(0)) own = {root->name, root->home.string(), root->shell, "/run/user/0"};
  const RootReach reach{[](const std::string& path) { return only_root_reaches(path); },
                        [](const std::string& path) { return only_root_reaches_file(path); }};
  const Environment kept = root_environment(given, reach, own);
  ::clearenv();
  for (const auto& [name, value] : kept) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace mardelion::platform
