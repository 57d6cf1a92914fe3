#pragma once
// A certificate authority of the test's own, made with the openssl tool in a fixture folder:
// a server certificate for 127.0.0.1, the publisher's code-signing certificate (the subject the
// program expects) and another publisher's, two certificates with the publisher's subject that
// are not meant for code signing, and detached CMS signatures made with them.

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "fixture_tree.hpp"
#include "update/publisher.hpp"

namespace mardelion::testing {

class TestPki {
 public:
  TestPki() {
    run(fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/ca.key "
                    "-out {0}/ca.pem -days 2 -subj '/CN=Autorite de test' "
                    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
                    dir()));
    issue("server", "/CN=localhost", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    const std::string publisher = fmt::format("/O={}/CN={}", kPublisherOrganisation, kPublisherCommonName);
    issue("publisher", publisher, "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning");
    issue("other", "/O=Autre Editeur/CN=Autre Editeur Signature", "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning");
    issue("publisher-no-usage", publisher, "keyUsage=digitalSignature");
    issue("publisher-server", publisher, "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth");
  }

  std::filesystem::path ca_file() const { return tree_.path("ca.pem"); }
  std::filesystem::path cert(const char* name) const { return tree_.path(fmt::format("{}.pem", name)); }
  std::filesystem::path key(const char* name) const { return tree_.path(fmt::format("{}.key", name)); }

  // Writes "<file>.p7s": a detached signature of the file by `signer` ("publisher", "other",
  // "publisher-no-usage", "publisher-server").
  void sign(const std::filesystem::path& file, const char* signer = "publisher") const {
    run(fmt::format("openssl cms -sign -binary -in '{}' -signer '{}' -inkey '{}' -outform DER -out '{}.p7s'",
                    file.string(), cert(signer).string(), key(signer).string(), file.string()));
  }

 private:
  std::string dir() const { return tree_.root().string(); }

  void issue(const char* name, const std::string& subject, const char* extension) const {
    tree_.write(fmt::format("{}.ext", name), std::string(extension) + "\n");
    run(fmt::format("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/{1}.key "
                    "-out {0}/{1}.csr -subj '{2}'",
                    dir(), name, subject));
    run(fmt::format("openssl x509 -req -in {0}/{1}.csr -CA {0}/ca.pem -CAkey {0}/ca.key -CAcreateserial "
                    "-out {0}/{1}.pem -days 2 -extfile {0}/{1}.ext",
                    dir(), name));
  }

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
