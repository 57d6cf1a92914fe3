#pragma once
// Where the kernel's pseudo-filesystems are mounted. Every reader of /proc and /sys takes
// one of these, so tests can point it at a small fixture tree.

#include <filesystem>

namespace mardelion::platform {

struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

}  // namespace mardelion::platform
