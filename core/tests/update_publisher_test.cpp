// Which certificates may sign a release: the signer's own usages and those of every certificate
// that vouches for it, up to the trusted authority. Each case signs with a certificate of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "test_pki.hpp"
#include "update/publisher.hpp"

namespace mardelion {
namespace {

using testing::FixtureTree;
using testing::kAuthorityExtensions;
using testing::pki;
using testing::TestPki;

constexpr const char* kAccepted = "(acceptée)";

std::string refusal(const char* why) { return fmt::format("signature de l'éditeur absente ou invalide ({})", why); }

TEST(PublisherSignature, SignerAndEveryAuthorityAboveItMustAllowCodeSigning) {
  const TestPki& authorities = pki();
  const std::string authority = kAuthorityExtensions;
  authorities.issue("inter-server", "/CN=Intermediaire serveur", authority + "\nextendedKeyUsage=serverAuth");
  authorities.issue("inter-any", "/CN=Intermediaire tout usage", authority + "\nextendedKeyUsage=anyExtendedKeyUsage");
  authorities.issue("inter-code", "/CN=Intermediaire code", authority + "\nextendedKeyUsage=codeSigning");
  authorities.issue("inter-plain", "/CN=Intermediaire sans usage etendu", authority);
  authorities.authority("root-server", "/CN=Racine serveur", authority + "\nextendedKeyUsage=serverAuth");

  const std::string code_signing = "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning";
  const struct Case {
    const char* name;
    std::string extensions;  // the signer's
    const char* issuer;      // "ca", an intermediate carried in the signature, or a root of its own
    std::string expected;
  } cases[] = {
      {"code-signing", code_signing, "ca", kAccepted},
      {"no-key-usage", "extendedKeyUsage=codeSigning", "ca", kAccepted},
      {"code-and-any", "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning,anyExtendedKeyUsage", "ca", kAccepted},
      {"under-any", code_signing, "inter-any", kAccepted},
      {"under-code", code_signing, "inter-code", kAccepted},
      {"under-plain", code_signing, "inter-plain", kAccepted},
      // The signer's own usages.
      {"no-extended-usage", "keyUsage=digitalSignature", "ca",
       refusal("certificat du signataire non prévu pour la signature de code")},
      {"server-only", "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth", "ca",
       refusal("certificat du signataire non prévu pour la signature de code")},
      {"any-usage", "keyUsage=digitalSignature\nextendedKeyUsage=anyExtendedKeyUsage", "ca",
       refusal("certificat du signataire non prévu pour la signature de code")},
      {"time-stamping", "keyUsage=digitalSignature\nextendedKeyUsage=critical,timeStamping", "ca",
       refusal("certificat du signataire non prévu pour la signature de code")},
      {"cert-sign-only", "keyUsage=keyCertSign\nextendedKeyUsage=codeSigning", "ca",
       refusal("clé du signataire non prévue pour signer")},
      {"authority", "basicConstraints=critical,CA:TRUE\nkeyUsage=digitalSignature,keyCertSign\nextendedKeyUsage=codeSigning",
       "ca", refusal("le signataire est lui-même une autorité de certification")},
      // What vouches for it.
      {"under-server", code_signing, "inter-server",
       refusal("certificat d'une autorité de la chaîne non prévu pour la signature de code")},
      {"under-root-server", code_signing, "root-server",
       refusal("certificat d'une autorité de la chaîne non prévu pour la signature de code")},
  };

  FixtureTree tree;
  for (const auto& c : cases) {
    const std::string issuer = c.issuer;
    const bool own_root = issuer.starts_with("root-");
    authorities.issue(c.name, TestPki::publisher_subject(), c.extensions, issuer);
    const std::string content = fmt::format("paquet signé par {}", c.name);
    const auto package = tree.write(fmt::format("{}.deb", c.name), content);
    authorities.sign(package, c.name, issuer == "ca" || own_root ? "" : issuer);
    const TrustAnchors anchors{own_root ? authorities.cert(issuer) : authorities.ca_file()};
    const Status checked = check_publisher_signature(package, content, anchors);
    EXPECT_EQ(checked ? std::string(kAccepted) : checked.error(), c.expected) << c.name;
  }

  // Another publisher's code-signing certificate is valid, but not ours.
  const auto package = tree.write("other.deb", "paquet d'un autre");
  authorities.sign(package, "other");
  const Status other = check_publisher_signature(package, "paquet d'un autre", TrustAnchors{authorities.ca_file()});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "signé par un autre éditeur (Autre Editeur Signature) : mise à jour refusée");
}

// A signature may hold several signers; the file keeps them sorted by their encoding, and a
// P-384 signature is longer than a P-256 one, so the P-256 signer comes first. Each signer must
// pass every check whichever place it has: a certificate meant for servers, or another
// publisher's, beside the publisher's own refuses the release.
TEST(PublisherSignature, EverySignerPassesEveryCheckWhateverItsPlace) {
  const TestPki& authorities = pki();
  const std::string code_signing = "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning";
  const std::string server_only = "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth";
  const std::string p384 = "ec -pkeyopt ec_paramgen_curve:secp384r1";
  authorities.issue("publisher-384", TestPki::publisher_subject(), code_signing, "ca", "sha256", p384);
  authorities.issue("server-384", TestPki::publisher_subject(), server_only, "ca", "sha256", p384);
  authorities.issue("other-384", "/O=Autre Editeur/CN=Autre Editeur Signature", code_signing, "ca", "sha256", p384);
  const std::string server_refusal = refusal("certificat du signataire non prévu pour la signature de code");
  const std::string other_refusal = "signé par un autre éditeur (Autre Editeur Signature) : mise à jour refusée";
  const struct Case {
    std::vector<std::string> signers;  // P-256 first
    std::string expected;
  } cases[] = {
      {{"publisher", "publisher-384"}, kAccepted},
      {{"publisher-server", "publisher-384"}, server_refusal},
      {{"publisher", "server-384"}, server_refusal},
      {{"other", "publisher-384"}, other_refusal},
      {{"publisher", "other-384"}, other_refusal},
  };
  FixtureTree tree;
  for (const auto& c : cases) {
    const std::string name = fmt::format("{}+{}", c.signers[0], c.signers[1]);
    const auto package = tree.write(name + ".deb", name);
    authorities.sign_by(package, c.signers);
    const Status checked = check_publisher_signature(package, name, TrustAnchors{authorities.ca_file()});
    EXPECT_EQ(checked ? std::string(kAccepted) : checked.error(), c.expected) << name;
  }
}

// Collisions can be made for MD5 and SHA-1: neither may stand for the signed content, nor sign
// a certificate of the chain.
TEST(PublisherSignature, WeakDigestsAreRefused) {
  const TestPki& authorities = pki();
  const std::string code_signing = "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning";
  // The library signs with MD5 only by an RSA key.
  authorities.issue("publisher-rsa", TestPki::publisher_subject(), code_signing, "ca", "sha256", "rsa:2048");
  const struct Case {
    const char* digest;
    const char* signer;
    std::string expected;
  } cases[] = {
      {"sha256", "publisher", kAccepted},
      {"sha512", "publisher", kAccepted},
      {"sha256", "publisher-rsa", kAccepted},
      {"sha1", "publisher", refusal("empreinte sha1 refusée")},
      {"sha1", "publisher-rsa", refusal("empreinte sha1 refusée")},
      {"md5", "publisher-rsa", refusal("empreinte md5 refusée")},
  };
  FixtureTree tree;
  for (const auto& c : cases) {
    const std::string name = fmt::format("{}-{}", c.digest, c.signer);
    const auto package = tree.write(name + ".deb", name);
    authorities.sign_by(package, {c.signer}, c.digest);
    const Status checked = check_publisher_signature(package, name, TrustAnchors{authorities.ca_file()});
    EXPECT_EQ(checked ? std::string(kAccepted) : checked.error(), c.expected) << name;
  }

  // Each signer hashes the content with its own digest: a weak one of the second signer (the
  // P-384 one, which the file holds after the P-256 one) refuses the release as the first's does.
  authorities.issue("publisher-p384", TestPki::publisher_subject(), code_signing, "ca", "sha256",
                    "ec -pkeyopt ec_paramgen_curve:secp384r1");
  const struct Pair {
    const char* first;
    const char* second;
    std::string expected;
  } pairs[] = {
      {"sha256", "sha256", kAccepted},
      {"sha256", "sha1", refusal("empreinte sha1 refusée")},
      {"sha1", "sha256", refusal("empreinte sha1 refusée")},
  };
  for (const auto& p : pairs) {
    const std::string name = fmt::format("two-signers-{}-{}", p.first, p.second);
    const auto package = tree.write(name + ".deb", name);
    authorities.sign_each_with(package, {{"publisher", p.first}, {"publisher-p384", p.second}});
    const Status checked = check_publisher_signature(package, name, TrustAnchors{authorities.ca_file()});
    EXPECT_EQ(checked ? std::string(kAccepted) : checked.error(), p.expected) << name;
  }

  authorities.issue("publisher-sha1-issued", TestPki::publisher_subject(), code_signing, "ca", "sha1");
  const auto package = tree.write("sha1-issued.deb", "sha1-issued");
  authorities.sign(package, "publisher-sha1-issued");
  const Status checked = check_publisher_signature(package, "sha1-issued", TrustAnchors{authorities.ca_file()});
  ASSERT_FALSE(checked);
  // The library's own reason: the same certificate issued with SHA-256 is the accepted "publisher".
  EXPECT_EQ(checked.error(), refusal("certificate verify error"));
}

}  // namespace
}  // namespace mardelion
