// The installation stages on a temporary system root, with the program's real file code, the
// test's own certificate authority and a recorder in place of the programs they start.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/file_reader.hpp"
#include "fixture_tree.hpp"
#include "pipe_guard.hpp"
#include "platform/files.hpp"
#include "platform/handover.hpp"
#include "platform/process_control.hpp"
#include "release_signing.hpp"
#include "small_package.hpp"
#include "test_pki.hpp"
#include "update/stages.hpp"

extern char** environ;

namespace mardelion {
namespace {

using testing::FixtureTree;
using testing::PipeGuard;
using testing::pki;
using testing::small_package;
using testing::TestPublisher;

std::string slurp(const std::filesystem::path& p) { return platform::read_file(p).value_or(""); }

struct Recorder {
  std::vector<std::vector<std::string>> started;
  std::vector<std::vector<std::string>> ran;
  std::vector<std::pair<uid_t, std::vector<std::string>>> as_user;
  std::vector<std::pair<uint32_t, std::chrono::milliseconds>> waits;
  int exit_code = 0;
};

// The stages work only for a program under folders that root alone owns and may write.
constexpr const char* kNeedsRootsFolders = "an installed program needs folders owned by root: making them needs root";

class UpdateStages : public ::testing::Test {
 protected:
  UpdateStages() {
    tree.mkdir("sys/usr/bin");
    exe = tree.write("sys/usr/bin/mardelion", "programme");
    download("1.0.0");
    sys.system.root = tree.path("sys");
    sys.key = publisher.key();
    sys.anchors.ca_file = pki().ca_file();
    sys.executable = [this]() -> Result<std::filesystem::path> { return exe; };
    sys.start = [this](const std::vector<std::string>& argv) {
      rec.started.push_back(argv);
      return ok_status();
    };
    sys.run = [this](const std::vector<std::string>& argv) -> Result<int> {
      rec.ran.push_back(argv);
      return rec.exit_code;
    };
    sys.start_as_user = [this](uid_t uid, const std::vector<std::string>& argv) {
      rec.as_user.emplace_back(uid, argv);
      return ok_status();
    };
    sys.wait_for_exit = [this](uint32_t pid, std::chrono::milliseconds timeout) {
      rec.waits.emplace_back(pid, timeout);
      return false;  // the previous program is still there: the stage goes on all the same
    };
    sys.desktop_user = user;
  }

  // A release as the download leaves it: manifest, package and its signature, the user's files.
  void download(const std::string& version, const std::string& content = "contenu du paquet") {
    package = tree.write("dl/" + package_file_name(version), content);
    manifest = tree.write("dl/version.json", publisher.manifest(TestPublisher::release_payload(version, content)));
    pki().sign(package);
    for (const auto& file : {package, manifest, signature_path(package)}) EXPECT_EQ(::chown(file.c_str(), user, user), 0);
  }

  std::filesystem::path update_folder() const { return tree.path("sys/var/lib/mardelion/update"); }

  // The desktop user who asks for the update: one of its own when the test may give files away.
  const uid_t user = ::geteuid() == 0 ? 1000 : ::geteuid();
  FixtureTree tree;
  TestPublisher publisher;
  std::filesystem::path exe, package, manifest;
  Recorder rec;
  StageSystem sys;
};

TEST_F(UpdateStages, InstalledMeansUnderARootOnlySystemFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootsFolders;
  tree.write("sys/usrx/bin/mardelion", "");
  tree.write("sys/opt/mardelion/mardelion", "");
  tree.write("sys/home/u/mardelion", "");
  tree.write("sys/usr/lib/open/mardelion", "");
  tree.write("sys/usr/lib/theirs/mardelion", "");
  ::chmod(tree.path("sys/usr/lib/open").c_str(), 0777);
  ASSERT_EQ(::chown(tree.path("sys/usr/lib/theirs").c_str(), 1000, 1000), 0);
  const SystemRoot system{tree.path("sys")};
  struct Case {
    std::filesystem::path path;
    bool installed;
  } cases[] = {
      {exe, true},
      {tree.path("sys/opt/mardelion/mardelion"), true},
      {tree.path("sys/usrx/bin/mardelion"), false},  // a name that merely begins like /usr
      {tree.path("sys/home/u/mardelion"), false},
      {tree.path("sys/usr/bin/../../home/u/mardelion"), false},
      {tree.path("sys/usr/lib/open/mardelion"), false},    // writable by everyone
      {tree.path("sys/usr/lib/theirs/mardelion"), false},  // owned by a user
      {"usr/bin/mardelion", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_installed(c.path, system), c.installed) << c.path;
  // The machine's own folders, whatever the environment says.
  EXPECT_TRUE(is_installed("/usr/bin/env"));
  EXPECT_FALSE(is_installed("/tmp/mardelion"));
}

TEST_F(UpdateStages, ReleaseChecks) {
  auto error_of = [&](const std::filesystem::path& m, const std::filesystem::path& p) {
    auto r = verify_release(m, p, publisher.key(), sys.anchors);
    return r ? std::string("(accepté)") : r.error();
  };
  EXPECT_EQ(error_of(manifest, package), "(accepté)");

  // One byte short: the size decides before the digest is computed.
  tree.write("dl/short.deb", "contenu du paque");
  EXPECT_EQ(error_of(manifest, tree.path("dl/short.deb")), "la taille du fichier ne correspond pas au manifeste");
  tree.write("dl/same-size.deb", "contenu du paquex");
  EXPECT_EQ(error_of(manifest, tree.path("dl/same-size.deb")), "l'empreinte du fichier ne correspond pas au manifeste");
  EXPECT_EQ(error_of(tree.path("dl/absent.json"), package).rfind("manifeste : ", 0), 0u);
  EXPECT_NE(error_of(tree.path("dl/absent.json"), package).find("(os error 2)"), std::string::npos);
  tree.write("dl/huge.json", std::string(65537, ' '));
  EXPECT_EQ(error_of(tree.path("dl/huge.json"), package), "manifeste : fichier trop volumineux (65536 octets au plus)");
  EXPECT_EQ(error_of(manifest, tree.path("dl/absent.deb")).rfind("paquet : ", 0), 0u);

  // The publisher's signature: missing, of another file, by another publisher.
  std::filesystem::remove(signature_path(package));
  EXPECT_EQ(error_of(manifest, package).rfind("signature de l'éditeur absente ou invalide (", 0), 0u);
  const auto other = tree.write("dl/other.bin", "autre contenu");
  pki().sign(other);
  std::filesystem::copy_file(signature_path(other), signature_path(package));
  EXPECT_EQ(error_of(manifest, package).rfind("signature de l'éditeur absente ou invalide (", 0), 0u);
  pki().sign(package, "other");
  EXPECT_EQ(error_of(manifest, package), "signé par un autre éditeur (Autre Editeur Signature) : mise à jour refusée");
  // The publisher's own name on a certificate that is not meant for code signing: one without
  // any extended usage (which would read as every usage), one for servers only.
  for (const char* signer : {"publisher-no-usage", "publisher-server"}) {
    pki().sign(package, signer);
    EXPECT_EQ(error_of(manifest, package),
              "signature de l'éditeur absente ou invalide (certificat du signataire non prévu pour la signature de code)")
        << signer;
  }
  // A signature that no trusted authority vouches for: the machine's own store.
  pki().sign(package);
  auto untrusted = verify_release(manifest, package, publisher.key());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().rfind("signature de l'éditeur absente ou invalide (", 0), 0u);
}

// A pipe, a folder or a device where a release file is expected is refused at once, by name.
TEST_F(UpdateStages, WhatIsNotARegularFileIsRefusedAtOnce) {
  auto error_of = [&](const std::filesystem::path& m, const std::filesystem::path& p) {
    auto r = verify_release(m, p, publisher.key(), sys.anchors);
    return r ? std::string("(accepté)") : r.error();
  };
  const auto pipe_manifest = tree.fifo("pipes/version.json");
  const auto pipe_package = tree.fifo("pipes/" + package_file_name("1.0.0"));
  const auto signed_package = tree.write("signed/" + package_file_name("1.0.0"), "contenu du paquet");
  const auto pipe_signature = tree.fifo("signed/" + package_file_name("1.0.0") + ".p7s");
  const auto folder_package = tree.mkdir("folder/" + package_file_name("1.0.0"));
  PipeGuard guard({pipe_manifest, pipe_package, pipe_signature});
  const struct {
    std::filesystem::path manifest, package;
    std::string error;
  } cases[] = {
      {pipe_manifest, package, fmt::format("manifeste : {} n'est pas un fichier ordinaire", pipe_manifest.string())},
      {"/dev/zero", package, "manifeste : /dev/zero n'est pas un fichier ordinaire"},
      {manifest, pipe_package, fmt::format("paquet : {} n'est pas un fichier ordinaire", pipe_package.string())},
      {manifest, folder_package, fmt::format("paquet : {} n'est pas un fichier ordinaire", folder_package.string())},
      {manifest, signed_package,
       fmt::format("signature de l'éditeur absente ou invalide ({} n'est pas un fichier ordinaire)",
                   pipe_signature.string())},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.manifest, c.package), c.error);
  EXPECT_FALSE(guard.had_to_step_in());
}

// The first stage runs as root on paths the desktop user gave: it reads only that user's own
// regular files, and follows no link planted in their place.
TEST_F(UpdateStages, FirstStageReadsOnlyTheUsersOwnFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootsFolders;
  auto error_of = [](const Status& s) { return s ? std::string("(accepté)") : s.error(); };
  const auto signature = signature_path(package);
  const auto moved = [&](const std::filesystem::path& file) { return file.parent_path() / ("vrai-" + file.filename().string()); };
  for (const auto& planted : {manifest, package, signature}) {
    SCOPED_TRACE(planted.filename());
    // A pipe.
    std::filesystem::rename(planted, moved(planted));
    tree.fifo(std::filesystem::relative(planted, tree.root()).string());
    {
      PipeGuard guard({planted});
      EXPECT_EQ(error_of(apply_update(manifest, package, "0.1.0", 7, sys)),
                fmt::format("{} n'est pas un fichier ordinaire", planted.string()));
      EXPECT_FALSE(guard.had_to_step_in());
    }
    // A link, even to the very file that would be accepted.
    std::filesystem::remove(planted);
    std::filesystem::create_symlink(moved(planted), planted);
    EXPECT_EQ(error_of(apply_update(manifest, package, "0.1.0", 7, sys)),
              fmt::format("{} est un lien symbolique : il n'est pas suivi", planted.string()));
    std::filesystem::remove(planted);
    std::filesystem::rename(moved(planted), planted);
    // Another user's file, the right one in every other respect.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(planted.c_str(), 0, 0), 0);
      EXPECT_EQ(error_of(apply_update(manifest, package, "0.1.0", 7, sys)),
                fmt::format("{} appartient à un autre utilisateur", planted.string()));
      ASSERT_EQ(::chown(planted.c_str(), user, user), 0);
    }
  }
  EXPECT_TRUE(rec.started.empty());
  ASSERT_TRUE(apply_update(manifest, package, "0.1.0", 7, sys));
}

// Before publication the package must also be the version its manifest names, as dpkg-deb
// reads it: what it answers on its standard output, whatever it warns of on its standard error.
TEST_F(UpdateStages, PublicationCheckTiesTheManifestToThePackagesOwnVersion) {
  const struct {
    const char* what;
    std::string package;
    std::string outcome;  // the version accepted, or the beginning of the error
  } cases[] = {
      {"the version the manifest names", small_package(tree, "1.0.0"), "1.0.0"},
      {"the same, read with a warning", small_package(tree, "1.0.0", false), "1.0.0"},
      {"a 0.1.0 package under 1.0.0's name", small_package(tree, "0.1.0"),
       "le manifeste annonce la version 1.0.0, mais le paquet est la version 0.1.0 (champ Version de son fichier "
       "control)"},
      {"bytes that are no package", "contenu du paquet", "paquet : version illisible (dpkg-deb"},
  };
  for (const auto& c : cases) {
    download("1.0.0", c.package);
    ASSERT_TRUE(verify_release(manifest, package, publisher.key(), sys.anchors)) << c.what;  // signed all the same
    const auto checked = verify_publication(manifest, package, publisher.key(), sys.anchors);
    const std::string outcome = checked ? checked->version : checked.error();
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.what << ": " << outcome;
    EXPECT_EQ(checked.ok(), c.outcome == "1.0.0") << c.what;
  }
  // Nothing is read of a package whose signature fails.
  std::filesystem::remove(signature_path(package));
  EXPECT_EQ(verify_publication(manifest, package, publisher.key(), sys.anchors).error().rfind("signature de l'éditeur", 0), 0u);
}

// The release tooling's script makes a key pair and a manifest that the program accepts, and
// signs a package for its own version only.
TEST_F(UpdateStages, ReleaseScriptSignsManifestsTheProgramAccepts) {
  const char* source = std::getenv("MARDELION_SOURCE_DIR");
  const std::string script = std::string(source ? source : ".") + "/scripts/sign_manifest.py";
  const auto secret = tree.path("publisher.key");
  const auto out = tree.path("pub.txt");
  ASSERT_EQ(std::system(fmt::format("/usr/bin/python3 '{}' keygen '{}' > '{}'", script, secret.string(), out.string()).c_str()), 0);
  const std::string key = slurp(out);
  download("2.0.0", small_package(tree, "2.0.0"));
  const std::string unsigned_manifest = slurp(manifest);
  auto sign_as = [&](const std::string& version) {
    return std::system(fmt::format("/usr/bin/python3 '{}' sign '{}' '{}' {} '{}' --notes 'Déjà là' >'{}' 2>&1", script,
                                   secret.string(), package.string(), version, manifest.string(),
                                   tree.path("said.txt").string())
                           .c_str());
  };
  EXPECT_NE(sign_as("3.0.0"), 0);
  EXPECT_NE(slurp(tree.path("said.txt")).find("est la version 2.0.0 (champ Version de son fichier control), pas la version 3.0.0"),
            std::string::npos)
      << slurp(tree.path("said.txt"));
  EXPECT_EQ(slurp(manifest), unsigned_manifest);
  ASSERT_EQ(sign_as("2.0.0"), 0) << slurp(tree.path("said.txt"));
  auto release = verify_publication(manifest, package, key, sys.anchors);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "2.0.0");
  EXPECT_EQ(release->notes, "Déjà là");
  struct stat info {};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);  // the private key is the publisher's alone
}

TEST_F(UpdateStages, BothStagesInstallAndRestartAsTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootsFolders;
  ASSERT_TRUE(apply_update(manifest, package, "0.1.0", 4242, sys));
  struct stat info {};
  ASSERT_EQ(::lstat(update_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  const auto copy = update_folder() / package_file_name("1.0.0");
  EXPECT_EQ(slurp(copy), "contenu du paquet");
  ASSERT_EQ(rec.started.size(), 1u);
  EXPECT_EQ(rec.started[0], (std::vector<std::string>{exe.string(), "--finish-update", "1.0.0", "4242"}));

  ASSERT_TRUE(finish_update("1.0.0", 4242, sys));
  ASSERT_EQ(rec.waits.size(), 1u);
  EXPECT_EQ(rec.waits[0].first, 4242u);
  EXPECT_EQ(rec.waits[0].second, std::chrono::milliseconds(15000));
  ASSERT_EQ(rec.ran.size(), 1u);
  EXPECT_EQ(rec.ran[0], (std::vector<std::string>{"/usr/bin/dpkg", "-i", copy.string()}));
  ASSERT_EQ(rec.as_user.size(), 1u);
  EXPECT_EQ(rec.as_user[0].first, user);
  EXPECT_EQ(rec.as_user[0].second, std::vector<std::string>{exe.string()});
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(signature_path(copy)));
  EXPECT_TRUE(std::filesystem::exists(update_folder() / "version.json"));
}

TEST_F(UpdateStages, FailedInstallStillRestartsAndDeletes) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootsFolders;
  ASSERT_TRUE(apply_update(manifest, package, "0.1.0", 7, sys));
  rec.exit_code = 1;
  sys.desktop_user.reset();  // nobody known to hand the program back to: no restart at all
  auto finished = finish_update("1.0.0", 7, sys);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "l'installation a échoué (1)");
  EXPECT_TRUE(rec.as_user.empty());
  EXPECT_FALSE(std::filesystem::exists(update_folder() / package_file_name("1.0.0")));
}

TEST_F(UpdateStages, CopiesAlteredBetweenTheStagesAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootsFolders;
  for (const char* altered : {"version.json", "mardelion_1.0.0_amd64.deb"}) {
    SCOPED_TRACE(altered);
    rec = {};
    ASSERT_TRUE(apply_update(manifest, package, "0.1.0", 7, sys));
    std::string bytes = slurp(update_folder() / altered);
    bytes[bytes.size() / 2] ^= 1;
    tree.write(std::filesystem::relative(update_folder() / altered, tree.root()).string(), bytes);
    EXPECT_FALSE(finish_update("1.0.0", 7, sys));
    EXPECT_TRUE(rec.ran.empty());
    EXPECT_TRUE(rec.as_user.empty());
  }
}

TEST_F(UpdateStages, Refusals) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootsFolders;
  auto error_of = [](const Status& s) { return s ? std::string("(accepté)") : s.error(); };
  // Not newer: refused after the manifest was copied, before the package.
  EXPECT_EQ(error_of(apply_update(manifest, package, "1.0.0", 7, sys)), "cette version n'est pas plus récente");
  EXPECT_TRUE(std::filesystem::exists(update_folder() / "version.json"));
  EXPECT_FALSE(std::filesystem::exists(update_folder() / package_file_name("1.0.0")));
  // A version text that is no version: refused without waiting or running anything.
  EXPECT_EQ(error_of(finish_update("1.2", 7, sys)), "mise à jour refusée");
  EXPECT_TRUE(rec.waits.empty());
  EXPECT_TRUE(rec.started.empty());
  // A copy outside the system folders does nothing at all.
  exe = tree.write("home/mardelion", "");
  std::filesystem::remove_all(update_folder());
  EXPECT_EQ(error_of(apply_update(manifest, package, "0.1.0", 7, sys)),
            "Mardelion n'est pas installé dans un dossier système (/usr ou /opt)");
  EXPECT_FALSE(std::filesystem::exists(update_folder()));
  EXPECT_EQ(error_of(finish_update("1.0.0", 7, sys)), "mise à jour refusée");
}

pid_t spawn_child(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

TEST(UpdateStagePlatform, WaitsThroughAPidfd) {
  EXPECT_TRUE(platform::wait_for_exit(0, std::chrono::milliseconds(10)));
  const pid_t child = spawn_child({"/bin/sleep", "30"});
  ASSERT_GT(child, 0);
  EXPECT_FALSE(platform::wait_for_exit(static_cast<uint32_t>(child), std::chrono::milliseconds(100)));
  ::kill(child, SIGTERM);
  EXPECT_TRUE(platform::wait_for_exit(static_cast<uint32_t>(child), std::chrono::milliseconds(10000)));
  int status = 0;
  ::waitpid(child, &status, 0);
}

// The second stage keeps none of the first's output open, so the program that waits for the
// first stage's report through a pipe is not held until the second ends.
TEST(UpdateStagePlatform, SilentStartLeavesNoStreamOfOurs) {
  FixtureTree tree;
  const auto file = tree.path("streams");
  ASSERT_TRUE(platform::spawn_detached_silent(
      {"/bin/sh", "-c", "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > " + file.string() +
                            ".tmp; mv " + file.string() + ".tmp " + file.string()}));
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) ::usleep(50'000);
  EXPECT_EQ(slurp(file), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(platform::spawn_detached_silent({"/nonexistent/program"}));
}

TEST(UpdateStagePlatform, StartsAProgramAsAnotherUserNeverAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  FixtureTree tree;
  const auto out = tree.mkdir("out");
  ::chmod(tree.root().c_str(), 0755);
  ::chmod(out.c_str(), 0777);
  const auto file = out / "who";
  // Its ids and environment, written where that user may write.
  ASSERT_TRUE(platform::spawn_detached_as(65534, 65534, {65534},
                                          {"/bin/sh", "-c", "echo \"$(id -u) $(id -g) $(id -G) $HOME\" > " + file.string()},
                                          {"HOME=/nonexistent", "PATH=/usr/bin:/bin"}));
  for (int i = 0; i < 200 && slurp(file).empty(); ++i) ::usleep(50'000);
  EXPECT_EQ(slurp(file), "65534 65534 65534 /nonexistent\n");
  // A program that cannot be started is reported.
  EXPECT_FALSE(platform::spawn_detached_as(65534, 65534, {65534}, {"/nonexistent/program"}, {}));
}

}  // namespace
}  // namespace mardelion
