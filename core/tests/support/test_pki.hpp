#pragma once
// A certificate authority of the test's own, made with the openssl tool in a fixture folder:
// a server certificate for 127.0.0.1, the publisher's code-signing certificate (the subject the
// program expects) and another publisher's, two certificates with the publisher's subject that
// are not meant for code signing, and detached CMS signatures made with them. Tests may issue
// further certificates (authorities of their own included) and sign with those.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "update/publisher.hpp"

namespace mardelion::testing {

// The extensions of a certificate authority; a test adds the usages it wants to try.
inline constexpr const char* kAuthorityExtensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";

class TestPki {
 public:
  TestPki() {
    authority("ca", "/CN=Autorite de test", kAuthorityExtensions);
    issue("server", "/CN=localhost", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    issue("publisher", publisher_subject(), "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning");
    issue("other", "/O=Autre Editeur/CN=Autre Editeur Signature", "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning");
    issue("publisher-no-usage", publisher_subject(), "keyUsage=digitalSignature");
    issue("publisher-server", publisher_subject(), "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth");
  }

  // The subject the program expects of its publisher.
  static std::string publisher_subject() {
    return fmt::format("/O={}/CN={}", kPublisherOrganisation, kPublisherCommonName);
  }

  std::filesystem::path ca_file() const { return cert("ca"); }
  std::filesystem::path cert(const std::string& name) const { return tree_.path(fmt::format("{}.pem", name)); }
  std::filesystem::path key(const std::string& name) const { return tree_.path(fmt::format("{}.key", name)); }

  // A self-signed authority "<name>.pem" with the given extensions (one per line).
  void authority(const std::string& name, const std::string& subject, const std::string& extensions) const {
    std::string added;
    for (std::size_t start = 0; start < extensions.size();) {
      const std::size_t end = std::min(extensions.find('\n', start), extensions.size());
      added += fmt::format(" -addext '{}'", extensions.substr(start, end - start));
      start = end + 1;
    }
    run(fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/{1}.key "
                    "-out {0}/{1}.pem -days 2 -subj '{2}'{3}",
                    dir(), name, subject, added));
  }

  // "<name>.pem" issued by `issuer` (the test authority, or one the test made) with the given
  // extensions (one per line), the issuer signing with `digest`; its key made as `key` says
  // (openssl req's -newkey argument and options).
  void issue(const std::string& name, const std::string& subject, const std::string& extensions,
             const std::string& issuer = "ca", const std::string& digest = "sha256",
             const std::string& key = "ec -pkeyopt ec_paramgen_curve:prime256v1") const {
    tree_.write(fmt::format("{}.ext", name), extensions + "\n");
    run(fmt::format("openssl req -newkey {3} -nodes -keyout {0}/{1}.key -out {0}/{1}.csr -subj '{2}'", dir(), name,
                    subject, key));
    run(fmt::format("openssl x509 -req -in {0}/{1}.csr -CA {0}/{2}.pem -CAkey {0}/{2}.key -CAcreateserial "
                    "-out {0}/{1}.pem -days 2 -extfile {0}/{1}.ext -{3}",
                    dir(), name, issuer, digest));
  }

  // Writes "<file>.p7s": a detached signature of the file by `signer` ("publisher", "other",
  // "publisher-no-usage", "publisher-server", or one the test issued), carrying the certificate
  // `chain` too when one is named (an intermediate authority the store does not hold).
  void sign(const std::filesystem::path& file, const std::string& signer = "publisher",
            const std::string& chain = {}) const {
    const std::string certificates = chain.empty() ? "" : fmt::format(" -certfile '{}'", cert(chain).string());
    run(fmt::format("openssl cms -sign -binary -in '{}' -signer '{}' -inkey '{}'{} -outform DER -out '{}.p7s'",
                    file.string(), cert(signer).string(), key(signer).string(), certificates, file.string()));
  }

  // Writes "<file>.p7s" signed by each of `signers` (the file holds them in its own order: a
  // set sorted by encoding), hashing the content with `digest`.
  void sign_by(const std::filesystem::path& file, const std::vector<std::string>& signers,
               const std::string& digest = "sha256") const {
    std::string by;
    for (const auto& signer : signers) {
      by += fmt::format(" -signer '{}' -inkey '{}'", cert(signer).string(), key(signer).string());
    }
    run(fmt::format("openssl cms -sign -binary -md {} -in '{}'{} -outform DER -out '{}.p7s'", digest, file.string(),
                    by, file.string()));
  }

 private:
  std::string dir() const { return tree_.root().string(); }

  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl : " + command);
  }

  FixtureTree tree_;
};

// One authority for the whole test program: making it takes several openssl runs.
inline const TestPki& pki() {
  static const TestPki instance;
  return instance;
}

}  // namespace mardelion::testing
