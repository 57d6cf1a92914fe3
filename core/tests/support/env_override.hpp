#pragma once
// Sets an environment variable, or keeps the whole environment, for the scope of a test and puts
// the old values back.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace mardelion::testing {

class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The whole environment, put back as it was when the scope ends: for code under test that
// changes variables of its own choosing.
class KeptEnvironment {
 public:
  KeptEnvironment() {
    for (char** entry = environ; *entry; ++entry) entries_.emplace_back(*entry);
  }
  ~KeptEnvironment() {
    ::clearenv();
    for (const auto& entry : entries_) {
      const size_t equals = entry.find('=');
      if (equals != std::string::npos) ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
  }
  KeptEnvironment(const KeptEnvironment&) = delete;
  KeptEnvironment& operator=(const KeptEnvironment&) = delete;

 private:
  std::vector<std::string> entries_;
};

}  // namespace mardelion::testing
