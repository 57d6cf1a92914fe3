// The update transport against a real HTTPS server started by the test, with a certificate of
// the test's own authority handed to the client through its test constructor.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/file_reader.hpp"
#include "env_override.hpp"
#include "fixture_tree.hpp"
#include "ordinary_user.hpp"
#include "release_signing.hpp"
#include "test_pki.hpp"
#include "update/stages.hpp"
#include "update/transport.hpp"

// Declared here so that posix_spawn hands the test's own environment to the server process.
extern char** environ;

namespace mardelion {
namespace {

using testing::FixtureTree;
using testing::pki;
using testing::TestPki;
using testing::TestPublisher;

// Returns the file's contents, or an empty string when it cannot be read, so a missing file and an
// empty file compare the same in the checks below.
std::string slurp(const std::filesystem::path& p) { return platform::read_file(p).value_or(""); }

// Runs the HTTPS server script as a child process for the lifetime of one fixture. It learns the
// chosen port from the first line the child prints, and kills the child on destruction.
class HttpsServer {
 public:
  HttpsServer(const TestPki& pki, const std::filesystem::path& folder) {
    // The script is found under MARDELION_SOURCE_DIR, or under the current directory when that
    // variable is unset.
    const char* source = std::getenv("MARDELION_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/core/tests/support/https_server.py";
    int out[2];
    // If the pipe fails, port_ stays 0 and pid_ stays -1, so each test's ASSERT_GT(server.port(),
    // 0) stops it and the destructor does nothing.
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and the child closes its copy of
    // the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The script gets the server certificate, the server key and the folder it serves, in that
    // order.
    std::vector<std::string> argv{"/usr/bin/python3", script, pki.cert("server").string(), pki.key("server").string(),
                                  folder.string()};
    std::vector<char*> args;
    // data() yields writable pointers into the strings of argv, which therefore must outlive the
    // spawn call.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its write end above, so if the child exits without printing, read
    // returns 0 instead of blocking forever.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    // The first line is parsed as the port, for example "43117" gives 43117. An empty or
    // non-numeric line gives 0.
    port_ = std::atoi(line.c_str());
  }
  // SIGKILL ends the server at once, and waitpid reaps it so no exited child is left behind
  // between tests.
  ~HttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Members are built in declaration order, so tree exists, with its "www" folder, before server
// starts serving it. In reverse order the server is killed before tree is destroyed.
class UpdateTransport : public ::testing::Test {
 protected:
  UpdateTransport() : server(pki(), tree.mkdir("www")) {}

  // Each call builds a fresh client for the local server that trusts only the test authority's
  // file and downloads into tree's "dl" folder. The deadline is adjustable for the stall test.
  UpdateClient client(std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    return UpdateClient(UpdateClient::TestEndpoint{fmt::format("127.0.0.1:{}", server.port()), pki().ca_file(),
                                                   deadline, publisher.key(), tree.path("dl")});
  }
  // A success becomes the marker "(reçu)", so comparing against an expected error fails visibly
  // instead of reading an error from a successful result.
  std::string error_of(const Result<std::string>& r) const { return r ? "(reçu)" : r.error(); }

  // A release on the server: manifest, package, and the package's signature.
  Release publish(const std::string& version, const std::string& package) {
    // The manifest is written first, then the package under the name package_file_name derives
    // from the version, and then the package is signed with the default signer.
    tree.write("www/version.json", publisher.manifest(TestPublisher::release_payload(version, package)));
    const auto path = tree.write("www/" + package_file_name(version), package);
    pki().sign(path);
    // The release is parsed from the manifest exactly as served, giving the value the client's own
    // parse must equal.
    return *parse_signed_manifest(slurp(tree.path("www/version.json")), publisher.key());
  }

  FixtureTree tree;
  HttpsServer server;
  TestPublisher publisher;
};

TEST_F(UpdateTransport, ChecksAndDownloadsAVerifiedRelease) {
  ASSERT_GT(server.port(), 0);
  const Release release = publish("1.0.0", "contenu du paquet");
  // "0.1.0" is older than the published "1.0.0", so an offer is expected. The outer result is
  // success or error, and the inner value is whether anything is offered.
  auto offered = client().check_for_update("0.1.0");
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->release, release);
  EXPECT_EQ((*offered)->manifest, slurp(tree.path("www/version.json")));

  auto saved = client().download_update((*offered)->release, (*offered)->manifest);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(slurp(saved->manifest), (*offered)->manifest);
  EXPECT_EQ(slurp(saved->package), "contenu du paquet");
  // The saved files are re-verified on their own, with the test authority as the trust anchor.
  EXPECT_TRUE(verify_release(saved->manifest, saved->package, publisher.key(), TrustAnchors{pki().ca_file()}));

  // The running version itself is no offer; another product is an error.
  EXPECT_FALSE(client().check_for_update("1.0.0")->has_value());
  // A release for a product named "Autre", from the same publisher, replaces the manifest. It must
  // be refused as an error, not merely left unoffered.
  tree.write("www/version.json", publisher.manifest(TestPublisher::release_payload("2.0.0", "x", "Autre")));
  auto other = client().check_for_update("0.1.0");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "ce manifeste ne concerne pas Mardelion");
}

TEST_F(UpdateTransport, RefusalsAndLimits) {
  ASSERT_GT(server.port(), 0);
  const auto c = client();
  // The client does not follow the 301, and the log the server keeps of requested paths shows only
  // "/redirect".
  EXPECT_EQ(error_of(c.http_get("/redirect", 65536)), "le serveur de mise à jour a répondu 301");
  EXPECT_EQ(slurp(tree.path("www/requests.log")), "/redirect\n");  // the target is never asked for
  // The status wins over a body larger than the limit.
  EXPECT_EQ(error_of(c.http_get("/missing", 65536)), "le serveur de mise à jour a répondu 404");
  // The limit is inclusive: 65536 bytes pass, 65537 fail, and an empty body passes.
  EXPECT_EQ(c.http_get("/big/65536", 65536)->size(), 65536u);
  EXPECT_EQ(error_of(c.http_get("/big/65537", 65536)), "réponse trop volumineuse");
  EXPECT_EQ(c.http_get("/big/0", 65536)->size(), 0u);

  // A package one byte longer than announced is cut off; one byte shorter fails on its size.
  Release release = publish("1.0.0", "contenu du paquet");
  // The package "contenu du paquet" is 17 bytes. Announcing 16 makes the download's limit smaller
  // than the body. Announcing 18 lets the whole body through, and it then fails the size check.
  release.size -= 1;
  EXPECT_EQ(c.download_update(release, "").error(), "réponse trop volumineuse");
  release.size += 2;
  EXPECT_EQ(c.download_update(release, "").error(), "la taille du fichier ne correspond pas au manifeste");
}

TEST_F(UpdateTransport, SignatureRefusalLeavesTheVerifiedFilesInPlace) {
  ASSERT_GT(server.port(), 0);
  const Release release = publish("1.0.0", "contenu du paquet");
  const struct {
    const char* signer;
    std::string error;
  } cases[] = {
      {"other", "signé par un autre éditeur (Autre Editeur Signature) : mise à jour refusée"},
      // The publisher's name on a server certificate: not a code-signing one.
      {"publisher-server",
       "signature de l'éditeur absente ou invalide (certificat du signataire non prévu pour la signature de code)"},
  };
  // The same package is re-signed by each refused signer before the download.
  for (const auto& c : cases) {
    pki().sign(tree.path("www/" + package_file_name("1.0.0")), c.signer);
    auto saved = client().download_update(release, "manifeste");
    ASSERT_FALSE(saved) << c.signer;
    EXPECT_EQ(saved.error(), c.error);
    // After the signature refusal, the manifest text and the package remain in "dl" as written.
    EXPECT_EQ(slurp(tree.path("dl/version.json")), "manifeste");
    EXPECT_EQ(slurp(tree.path("dl/" + package_file_name("1.0.0"))), "contenu du paquet");
  }
}

// Run as root, the download folder is checked before anything is downloaded: one another user
// could change (that user's folder, or that user's link to a folder only root may write) is
// refused with why and what to do; nothing is asked of the server, nothing is made.
TEST_F(UpdateTransport, AsRootAFolderAnotherUserCouldChangeIsRefusedBeforeDownloading) {
  // The checks below need root's effective user id and are skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "root's writer";
  ASSERT_GT(server.port(), 0);
  const Release release = publish("1.0.0", "contenu du paquet");
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const auto theirs = tree.mkdir("theirs");
  // "theirs" is handed to a user and group other than root, who could therefore change anything
  // inside it.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const auto root_only = tree.mkdir("rootonly");
  ASSERT_EQ(::chmod(root_only.c_str(), 0700), 0);
  tree.symlink("theirs/cache", root_only.string());
  // lchown changes the owner of the link itself. Its target, the root-only folder, stays root's.
  ASSERT_EQ(::lchown(tree.path("theirs/cache").c_str(), 65534, 65534), 0);
  // The two cases are a folder the other user owns, and a path through that user's link into the
  // root-only folder.
  for (const char* folder : {"theirs/update", "theirs/cache/update"}) {
    UpdateClient c(UpdateClient::TestEndpoint{fmt::format("127.0.0.1:{}", server.port()), pki().ca_file(),
                                              std::chrono::seconds(20), publisher.key(), tree.path(folder)});
    auto saved = c.download_update(release, "manifeste");
    ASSERT_FALSE(saved) << folder;
    EXPECT_TRUE(saved.error().starts_with("la mise à jour n'est pas téléchargée : le dossier ")) << saved.error();
    EXPECT_NE(saved.error().find("un autre utilisateur pourrait remplacer ce dossier"), std::string::npos) << saved.error();
    EXPECT_NE(saved.error().find("(chown root, chmod go-w)"), std::string::npos) << saved.error();
    EXPECT_EQ(slurp(tree.path("www/requests.log")), "") << folder;
    // The one entry is the "cache" link, so no download folder or file was created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(theirs), std::filesystem::directory_iterator()), 1)
        << folder;
    EXPECT_TRUE(std::filesystem::is_empty(root_only)) << folder;
  }

  // Root's own temporary folder, under a cache folder of root's that anyone may write: refused
  // before anything is made in it, naming that cache folder, with what to do.
  const auto home = tree.mkdir("home");
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
  const auto cache = tree.mkdir("home/.cache");
  // The cache folder is writable by anyone, which is the condition the refusal must name.
  ASSERT_EQ(::chmod(cache.c_str(), 0777), 0);
  testing::EnvOverride home_variable("HOME", home.string());
  // With XDG_CACHE_HOME emptied, the expected message shows the temporary folder is derived from
  // HOME's ".cache".
  testing::EnvOverride cache_variable("XDG_CACHE_HOME", "");
  // An empty folder asks the client for its own temporary folder, the case refused here.
  UpdateClient own(UpdateClient::TestEndpoint{fmt::format("127.0.0.1:{}", server.port()), pki().ca_file(),
                                              std::chrono::seconds(20), publisher.key(), {}});
  auto saved = own.download_update(release, "manifeste");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            fmt::format("la mise à jour n'est pas téléchargée : le dossier {0} n'est pas un dossier sûr : un autre "
                        "utilisateur peut y écrire, donc y remplacer {0}/mardelion. L'administrateur n'y écrit pas, car "
                        "un autre utilisateur pourrait remplacer ce dossier ou mener ailleurs ce qui y est écrit. "
                        "Rendez-le à root sans droit d'écriture pour les autres (chown root, chmod go-w), ou "
                        "supprimez-le, puis relancez la mise à jour",
                        cache.string()));
  EXPECT_EQ(slurp(tree.path("www/requests.log")), "");
  EXPECT_TRUE(std::filesystem::is_empty(cache));
}

// An ordinary user's download folder refused: the file layer's text alone, before anything is
// asked of the server.
TEST(UpdateTransportAsAUser, AFolderRefusalIsTheFileLayersText) {
  // The refusal has to be seen by an unprivileged user. This part reruns the ordinary-user test
  // below under such a user, and passes only if that run exits with status 0.
  if (auto why = testing::ordinary_user_unavailable()) GTEST_SKIP() << *why;
  auto run = testing::rerun_as_ordinary_user("UpdateTransportAsAUserOrdinaryPart.AFolderRefusalIsTheFileLayersText");
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(UpdateTransportAsAUserOrdinaryPart, AFolderRefusalIsTheFileLayersText) {
  // This part only does anything inside that rerun.
  if (!testing::in_ordinary_user_part()) GTEST_SKIP() << testing::kOnlyAsOrdinaryPart;
  FixtureTree tree;
  tree.mkdir("elsewhere");
  // "dl" is a symbolic link to "elsewhere". The expected text shows the link is not followed.
  tree.symlink("dl", tree.path("elsewhere").string());
  const auto cache = tree.mkdir("cache");
  ASSERT_EQ(::chmod(cache.c_str(), 0777), 0);
  testing::EnvOverride cache_variable("XDG_CACHE_HOME", cache.string());
  // Only the folder check matters here, so the release's values never reach a server.
  const Release release{"Mardelion", "1.0.0", 10, std::string(64, '0'), "", ""};
  const struct {
    std::filesystem::path folder;  // empty: the user's temporary folder
    std::string refused;
  } cases[] = {
      {tree.path("dl"), fmt::format("le dossier {} n'est pas un dossier sûr : c'est un lien symbolique, qui n'est pas "
                                    "suivi (os error 40)",
                                    tree.path("dl").string())},
      {{}, fmt::format("le dossier {0} n'est pas un dossier sûr : un autre utilisateur peut y écrire, donc y remplacer "
                       "{0}/mardelion",
                       cache.string())},
  };
  for (const auto& c : cases) {
    // Nobody listens there: the folder is refused before any connection.
    UpdateClient client(UpdateClient::TestEndpoint{"127.0.0.1:1", {}, std::chrono::seconds(5), "", c.folder});
    auto saved = client.download_update(release, "manifeste");
    ASSERT_FALSE(saved) << c.folder;
    EXPECT_EQ(saved.error(), c.refused);
  }
  // Neither the link's target nor the world-writable cache received anything.
  EXPECT_TRUE(std::filesystem::is_empty(tree.path("elsewhere")));
  EXPECT_TRUE(std::filesystem::is_empty(cache));
}

TEST_F(UpdateTransport, StalledServerHitsTheDeadline) {
  ASSERT_GT(server.port(), 0);
  // "/stall" never completes, so only the 1500 ms deadline can end the request.
  EXPECT_EQ(error_of(client(std::chrono::milliseconds(1500)).http_get("/stall", 65536)),
            "téléchargement interrompu : délai dépassé");
}

TEST_F(UpdateTransport, NoSecurityIsRelaxed) {
  ASSERT_GT(server.port(), 0);
  // The system's store does not know the test's authority.
  UpdateClient system_store(UpdateClient::TestEndpoint{fmt::format("127.0.0.1:{}", server.port()), {},
                                                       std::chrono::seconds(20), publisher.key(), {}});
  EXPECT_EQ(error_of(system_store.http_get("/big/1", 10)), "serveur de mise à jour injoignable : certificat du serveur refusé");
  // Nobody listening.
  UpdateClient closed(UpdateClient::TestEndpoint{"127.0.0.1:1", pki().ca_file(), std::chrono::seconds(20), publisher.key(), {}});
  EXPECT_EQ(error_of(closed.http_get("/version.json", 10)),
            "serveur de mise à jour injoignable : connexion refusée ou impossible");
}

}  // namespace
}  // namespace mardelion
