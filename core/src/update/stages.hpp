#pragma once
// The installation of a downloaded release, in two elevated stages run by the installed program
// itself (started through pkexec), each checking everything again from what is on disk:
//   apply_update  copies manifest, package and its signature into a folder only root can write
//                 (/var/lib/mardelion/update), checks the copies there and starts the second
//                 stage;
//   finish_update waits for the program that asked (15 s at most), checks the copies once
//                 more, installs the package with dpkg, starts Mardelion again as the desktop
//                 user who asked (never as root) and deletes the package.
// Every folder comes from a fixed absolute path, never from the environment.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "update/manifest.hpp"
#include "update/publisher.hpp"

namespace mardelion {

// Where the system's folders are: "/" on the machine, a temporary folder in tests.
struct SystemRoot {
  std::filesystem::path root = "/";

  std::filesystem::path at(std::string_view relative) const { return root / relative; }
  // /var/lib/mardelion/update
  std::filesystem::path update_folder() const { return at("var/lib/mardelion/update"); }
};

// "mardelion_{}_amd64.deb".
std::string package_file_name(std::string_view version);

inline constexpr std::chrono::milliseconds kPreviousProcessWait{15000};
inline constexpr const char* kPackageInstaller = "/usr/bin/dpkg";
inline constexpr const char* kPackageReader = "/usr/bin/dpkg-deb";

// Whether the program at `path` lies under /usr or /opt (a whole folder name, not a mere text
// prefix), and each folder from there down to the program's own is owned by root and writable
// by no one else.
bool is_installed(const std::filesystem::path& path, const SystemRoot& system = {});

// Exact size, then the SHA-256 digest (letters in either case).
Status verify_installer_bytes(std::string_view bytes, const Release& release);

// Every check on a manifest file and a package file: signature, size, digest, publisher.
Result<Release> verify_release(const std::filesystem::path& manifest, const std::filesystem::path& package,
                               std::string_view key, const TrustAnchors& anchors = {});

// The release check before publication: verify_release, then the package must be the version
// the manifest names (the Version field of its control file), so that no package is published
// under another version's name.
Result<Release> verify_publication(const std::filesystem::path& manifest, const std::filesystem::path& package,
                                   std::string_view key, const TrustAnchors& anchors = {});

// What the stages ask of the system; the program's own by default, a recorder in tests.
struct StageSystem {
  SystemRoot system;
  std::string key = UPDATE_PUBLIC_KEY;
  TrustAnchors anchors;
  std::function<Result<std::filesystem::path>()> executable;
  // Starts a program with our rights and does not wait.
  std::function<Status(const std::vector<std::string>&)> start;
  // Runs a program to its end; its exit code.
  std::function<Result<int>(const std::vector<std::string>&)> run;
  // Starts a program as the given user, with that user's environment; does not wait.
  std::function<Status(uid_t, const std::vector<std::string>&)> start_as_user;
  // Waits for a process to end; false when the time ran out.
  std::function<bool(uint32_t, std::chrono::milliseconds)> wait_for_exit;
  // The desktop user who asked for the elevation (pkexec's PKEXEC_UID); none: no restart.
  std::optional<uid_t> desktop_user;
};

// The machine's own.
StageSystem system_stages();

// The three files it is handed must be regular files of the desktop user who asked (root's, when
// no one did), named without a link: this stage runs as root on paths that user chose.
Status apply_update(const std::filesystem::path& manifest, const std::filesystem::path& package,
                    std::string_view running_version, uint32_t pid, const StageSystem& sys = system_stages());

Status finish_update(std::string_view version, uint32_t pid, const StageSystem& sys = system_stages());

}  // namespace mardelion
