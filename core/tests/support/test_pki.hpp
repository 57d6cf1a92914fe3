#pragma once
// A certificate authority of the test's own, made with the openssl tool in a fixture folder:
// a server certificate for 127.0.0.1, the publisher's code-signing certificate (the subject the
// program expects) and another publisher's, two certificates with the publisher's subject that
// are not meant for code signing, and detached CMS signatures made with them. Tests may issue
// further certificates (authorities of their own included) and sign with those.

#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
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

  // Writes "<file>.p7s" signed by each signer with a digest of its own (signer, digest), which
  // the openssl tool cannot do: its one digest serves every signer.
  void sign_each_with(const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, std::string>>& signers) const {
    const auto fail = [](const std::string& what) { throw std::runtime_error("openssl : " + what); };
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY | CMS_DETACHED);
    if (!cms) fail("CMS_sign");
    for (const auto& [signer, digest] : signers) {
      BIO* cert_bio = BIO_new_file(cert(signer).c_str(), "r");
      BIO* key_bio = BIO_new_file(key(signer).c_str(), "r");
      X509* certificate = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
      EVP_PKEY* private_key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
      const bool added = certificate && private_key &&
                         CMS_add1_signer(cms, certificate, private_key, EVP_get_digestbyname(digest.c_str()),
                                         CMS_BINARY) != nullptr;
      X509_free(certificate);
      EVP_PKEY_free(private_key);
      BIO_free(cert_bio);
      BIO_free(key_bio);
      if (!added) fail("signataire " + signer);
    }
    BIO* content = BIO_new_file(file.c_str(), "rb");
    BIO* out = BIO_new_file((file.string() + ".p7s").c_str(), "wb");
    const bool written = content && out && CMS_final(cms, content, nullptr, CMS_BINARY | CMS_DETACHED) == 1 &&
                         i2d_CMS_bio(out, cms) == 1;
    BIO_free(content);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    if (!written) fail("signature de " + file.string());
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
