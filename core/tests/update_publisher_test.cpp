// Which certificates may sign a release: the signer's own usages and those of every certificate
// that vouches for it, up to the trusted authority. Each case signs with a certificate of its own.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace mardelion
