#include "update/stages.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/files.hpp"
#include "platform/handover.hpp"
#include "platform/privileges.hpp"
#include "platform/user_account.hpp"
#include "platform/process_control.hpp"
#include "text/fields.hpp"

namespace mardelion {
namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Copies {
  std::filesystem::path manifest;
  std::filesystem::path package;
};

Copies copies_in(const std::filesystem::path& folder, std::string_view version) {
  return {folder / "version.json", folder / package_file_name(version)};
}

// Copies a file of the user who asked into the update folder. This copy runs as root and the
// path is the user's: only that user's own regular file is read, never through a last link.
Status copy_users_file(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t limit,
                       uid_t user) {
  auto bytes = platform::read_file_owned_by(from, limit, user);
  if (!bytes) return error(bytes.error());
  return platform::write_file_replacing(to, *bytes, 0600);
}

// The environment Mardelion gets when it starts again as the user: that user's own folders
// and session, and the display the elevation kept.
std::vector<std::string> user_environment(const platform::UserAccount& account) {
  std::vector<std::string> env{
      "HOME=" + account.home.string(),
      "USER=" + account.name,
      "LOGNAME=" + account.name,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      fmt::format("XDG_RUNTIME_DIR=/run/user/{}", account.uid),
      fmt::format("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/{}/bus", account.uid),
  };
  for (const char* name : {"DISPLAY", "XAUTHORITY", "LANG"})
    if (const char* value = std::getenv(name); value && *value) env.push_back(fmt::format("{}={}", name, value));
  return env;
}

}  // namespace

std::string package_file_name(std::string_view version) { return fmt::format("mardelion_{}_amd64.deb", version); }

bool is_installed(const std::filesystem::path& path, const SystemRoot& system) {
  if (!path.is_absolute() || path.lexically_normal() != path) return false;
  const std::string text = path.string();
  for (const char* name : {"usr", "opt"}) {
    const std::filesystem::path folder = system.at(name);
    const std::string prefix = folder.string() + "/";
    if (!text.starts_with(prefix)) continue;
    // From the system folder down to the program's own folder, no one but root may write.
    for (std::filesystem::path step = path.parent_path();; step = step.parent_path()) {
      if (!platform::is_root_only_folder(step)) return false;
      if (step == folder || step == step.parent_path()) break;
    }
    return true;
  }
  return false;
}

Status verify_installer_bytes(std::string_view bytes, const Release& release) {
  if (bytes.size() != release.size) return error("la taille du fichier ne correspond pas au manifeste");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (!ascii_equal_ignoring_case(to_hex(digest, sizeof digest), release.sha256))
    return error("l'empreinte du fichier ne correspond pas au manifeste");
  return ok_status();
}

Result<Release> verify_release(const std::filesystem::path& manifest, const std::filesystem::path& package,
                               std::string_view key, const TrustAnchors& anchors) {
  auto bytes = platform::read_bounded_file(manifest, kManifestLimit);
  if (!bytes) return error(fmt::format("manifeste : {}", bytes.error()));
  auto release = parse_signed_manifest(*bytes, key);
  if (!release) return release;
  auto size = platform::file_size(package);
  if (!size) return error(fmt::format("paquet : {}", size.error()));
  if (*size != release->size) return error("la taille du fichier ne correspond pas au manifeste");
  auto content = platform::read_bounded_file(package, release->size);
  if (!content) return error(fmt::format("paquet : {}", content.error()));
  if (Status checked = verify_installer_bytes(*content, *release); !checked) return error(checked.error());
  if (Status signed_by = check_publisher_signature(package, *content, anchors); !signed_by)
    return error(signed_by.error());
  return release;
}

Result<Release> verify_publication(const std::filesystem::path& manifest, const std::filesystem::path& package,
                                   std::string_view key, const TrustAnchors& anchors) {
  auto release = verify_release(manifest, package, key, anchors);
  if (!release) return release;
  // Read only once the publisher's signature has been checked: the reader runs on signed bytes.
  // A relative path beginning with "-" would read as an option.
  const auto path = package.is_absolute() ? package : std::filesystem::path(".") / package;
  auto answer = platform::run_and_read({kPackageReader, "--field", path.string(), "Version"});
  if (!answer) return error(fmt::format("paquet : {}", answer.error()));
  // The version is its standard output alone: a warning on its standard error (a control file
  // without a Maintainer field, say) changes nothing of it. The errors tell why it failed.
  const std::string_view own = text::trim_blanks(answer->output);
  if (answer->exit_code != 0 || own.empty()) {
    const std::string_view said = text::trim_blanks(answer->error_output);
    return error(fmt::format("paquet : version illisible ({})", said.empty() ? "champ Version absent" : said));
  }
  if (own != release->version)
    return error(fmt::format("le manifeste annonce la version {}, mais le paquet est la version {} (champ Version "
                             "de son fichier control)",
                             release->version, own));
  return release;
}

StageSystem system_stages() {
  StageSystem sys;
  sys.executable = platform::own_executable;
  // The second stage outlives this one: nothing of ours (the pipe pkexec reports through) stays open in it.
  sys.start = platform::spawn_detached_silent;
  sys.run = [](const std::vector<std::string>& argv) -> Result<int> {
    auto report = platform::run_and_wait(argv);
    if (!report) return error(report.error());
    return report->exit_code;
  };
  sys.start_as_user = [](uid_t uid, const std::vector<std::string>& argv) -> Status {
    const auto account = platform::user_account(uid);
    if (!account) return error("utilisateur inconnu");
    return platform::spawn_detached_as(account->uid, account->gid, account->groups, argv, user_environment(*account));
  };
  sys.wait_for_exit = platform::wait_for_exit;
  sys.desktop_user = platform::elevation_invoker();
  return sys;
}

Status apply_update(const std::filesystem::path& manifest, const std::filesystem::path& package,
                    std::string_view running_version, uint32_t pid, const StageSystem& sys) {
  auto exe = sys.executable();
  if (!exe) return error(exe.error());
  if (!is_installed(*exe, sys.system)) return error("Mardelion n'est pas installé dans un dossier système (/usr ou /opt)");

  const auto folder = sys.system.update_folder();
  if (Status made = platform::ensure_private_folder(folder); !made)
    return error(fmt::format("droits administrateur requis : {}", made.error()));

  // The files come from the user who asked (or from root, when root itself runs this stage).
  const uid_t user = sys.desktop_user.value_or(::geteuid());
  const auto manifest_copy = folder / "version.json";
  if (Status copied = copy_users_file(manifest, manifest_copy, kManifestLimit, user); !copied) return copied;
  auto bytes = platform::read_bounded_file(manifest_copy, kManifestLimit);
  if (!bytes) return error(bytes.error());
  auto release = parse_signed_manifest(*bytes, sys.key);
  if (!release) return error(release.error());
  if (!is_newer(release->version, running_version)) return error("cette version n'est pas plus récente");

  const Copies copies = copies_in(folder, release->version);
  if (Status copied = copy_users_file(package, copies.package, kPackageSizeLimit, user); !copied) return copied;
  if (Status copied = copy_users_file(signature_path(package), signature_path(copies.package), kSignatureLimit, user);
      !copied)
    return copied;
  if (auto verified = verify_release(copies.manifest, copies.package, sys.key, sys.anchors); !verified)
    return error(verified.error());

  // The runner is the installed program itself: a running program's file may be replaced.
  return sys.start({exe->string(), "--finish-update", release->version, std::to_string(pid)});
}

Status finish_update(std::string_view version, uint32_t pid, const StageSystem& sys) {
  // Taken now: once the package is installed the running file is no longer at this path.
  auto exe = sys.executable();
  if (!exe) return error(exe.error());
  if (!is_installed(*exe, sys.system) || !parse_version(version)) return error("mise à jour refusée");
  const auto folder = sys.system.update_folder();
  if (!platform::entry_exists(folder) || !platform::ensure_private_folder(folder)) return error("dossier introuvable");

  // Whether it ended or the time ran out, the stage goes on.
  (void)sys.wait_for_exit(pid, kPreviousProcessWait);

  const Copies copies = copies_in(folder, version);
  if (auto verified = verify_release(copies.manifest, copies.package, sys.key, sys.anchors); !verified)
    return error(verified.error());

  auto installed = sys.run({kPackageInstaller, "-i", copies.package.string()});
  if (!installed) return error(installed.error());

  // The program comes back as the user who asked, whatever dpkg answered; never as root.
  if (sys.desktop_user && *sys.desktop_user != 0) (void)sys.start_as_user(*sys.desktop_user, {exe->string()});

  (void)platform::remove_file(copies.package);
  (void)platform::remove_file(signature_path(copies.package));
  if (*installed != 0) return error(fmt::format("l'installation a échoué ({})", *installed));
  return ok_status();
}

}  // namespace mardelion
