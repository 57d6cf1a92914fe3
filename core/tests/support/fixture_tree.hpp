#pragma once
// A throw-away folder for fixture trees (a fake /proc, a fake /sys, a config folder).
// Removed with everything in it when the fixture goes out of scope.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mardelion::testing {

class FixtureTree {
 public:
  FixtureTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mardelion-fixture-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~FixtureTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

  // Writes `content` to `relative`, creating the folders on the way.
  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    const auto p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }

  std::filesystem::path mkdir(std::string_view relative) const {
    const auto p = path(relative);
    std::filesystem::create_directories(p);
    return p;
  }

  // A symbolic link at `relative` pointing at `target` (taken as it is: it need not exist).
  std::filesystem::path symlink(std::string_view relative, std::string_view target) const {
    const auto p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(std::string(target), p);
    return p;
  }

  // A named pipe at `relative`, standing where a regular file is expected.
  std::filesystem::path fifo(std::string_view relative) const {
    const auto p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return p;
  }

  // The whole content of `relative` (empty when it cannot be read).
  std::string read(std::string_view relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void remove(std::string_view relative) const { std::filesystem::remove_all(path(relative)); }

 private:
  std::filesystem::path root_;
};

}  // namespace mardelion::testing
