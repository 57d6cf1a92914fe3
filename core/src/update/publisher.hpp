#pragma once
// The publisher's signature of a release package: a detached CMS signature beside the package
// (the package path followed by ".p7s"), checked against the system's trust store. Every signer
// it holds must pass every check: its digest and signature algorithm of the SHA-2 or SHA-3
// families, its whole chain meant for code signing (the signer no authority, its key allowed to
// sign) and signed with neither MD5 nor SHA-1, and its subject the publisher's built-in names.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace mardelion {

inline constexpr const char* kPublisherOrganisation = "Mardelion Publication";
inline constexpr const char* kPublisherCommonName = "Mardelion Publication Signature de code Debian";

// Where trusted certificates come from. The program always uses the system's store; tests hand
// a certificate file of their own authority.
struct TrustAnchors {
  std::filesystem::path ca_file;  // empty: the system's trust store
};

// "<package>.p7s".
std::filesystem::path signature_path(const std::filesystem::path& package);

// The most a signature file may weigh, wherever it is downloaded, copied or read.
inline constexpr std::size_t kSignatureLimit = 65536;

// Checks the signature beside `package` over `content`, the package's bytes as the caller read
// and measured them. Nothing, or "signature de l'éditeur absente ou invalide ({})" / "signé par
// un autre éditeur ({}) : mise à jour refusée".
Status check_publisher_signature(const std::filesystem::path& package, std::string_view content,
                                 const TrustAnchors& anchors = {});

}  // namespace mardelion
