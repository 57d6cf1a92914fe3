#include "update/publisher.hpp"

#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace mardelion {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using CertificatesPtr = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>;

// A list of borrowed certificates, and a list of certificates of its own.
void free_signers(STACK_OF(X509) * signers) { sk_X509_free(signers); }
void free_certificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }

// The library's reason for the last failure, its queue emptied.
std::string openssl_reason(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason ? reason : fallback;
  ERR_clear_error();
  return text;
}

Error invalid(const std::string& why) { return error(fmt::format("signature de l'éditeur absente ou invalide ({})", why)); }

// One attribute of a certificate subject as UTF-8; empty when absent or unreadable.
std::string subject_attribute(X509* cert, int nid) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  const int index = subject ? X509_NAME_get_index_by_NID(subject, nid, -1) : -1;
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// Whether the certificate's extended key usages allow code signing. A certificate without that
// extension reads as valid for every usage; it is let through only where `absent_allows`.
bool allows_code_signing(X509* cert, bool absent_allows, bool any_allows) {
  if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) == 0) return absent_allows;
  const uint32_t usages = X509_get_extended_key_usage(cert);
  return (usages & XKU_CODE_SIGN) != 0 || (any_allows && (usages & XKU_ANYEKU) != 0);
}

// The usages the signer's certificate and every authority above it must allow, read on the
// chain that leads from the signer to the trusted authority (the library's own checks hold no
// code-signing purpose): the signer names code signing itself, is no authority, and may make
// digital signatures when it says what its key is for; an authority that restricts its usages
// keeps code signing (or every usage) among them. Nothing, or the reason of the refusal.
std::optional<std::string> chain_refusal(X509* signer, CMS_ContentInfo* cms, X509_STORE* store) {
  if (!allows_code_signing(signer, false, false)) return "certificat du signataire non prévu pour la signature de code";
  const uint32_t flags = X509_get_extension_flags(signer);
  if ((flags & EXFLAG_CA) != 0) return "le signataire est lui-même une autorité de certification";
  if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE) == 0)
    return "clé du signataire non prévue pour signer";

  // The chain as the signature's verification built it: the signer, the certificates the
  // signature carries, the store.
  CertificatesPtr carried(CMS_get1_certs(cms), free_certificates);
  StoreContextPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, signer, carried.get()) != 1)
    return openssl_reason("mémoire insuffisante");
  if (X509_verify_cert(context.get()) != 1)
    return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 1; chain && i < sk_X509_num(chain); ++i) {
    if (!allows_code_signing(sk_X509_value(chain, i), true, true))
      return "certificat d'une autorité de la chaîne non prévu pour la signature de code";
  }
  return std::nullopt;
}

// Digests a signature may rest on: the SHA-2 and SHA-3 families. MD5, SHA-1 and anything else
// are refused: collisions can be made for the first two, so a signed text could stand for
// another.
bool strong_digest(int nid) {
  switch (nid) {
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha512_224:
    case NID_sha512_256:
    case NID_sha3_224:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
      return true;
    default:
      return false;
  }
}

std::string algorithm_name(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  if (algorithm != nullptr) X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  char text[128] = {};
  if (object == nullptr || OBJ_obj2txt(text, sizeof text, object, 0) <= 0) return "inconnu";
  return text;
}

int algorithm_nid(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  if (algorithm != nullptr) X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return object != nullptr ? OBJ_obj2nid(object) : NID_undef;
}

// Why a signer's algorithms are refused, or nothing: the digest of the signed content and the
// digest that its signature algorithm names, when it names one (a bare key algorithm signs with
// the digest of the content).
std::optional<std::string> algorithm_refusal(CMS_SignerInfo* info) {
  X509_ALGOR* digest = nullptr;
  X509_ALGOR* signature = nullptr;
  CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &digest, &signature);
  if (!strong_digest(algorithm_nid(digest))) return fmt::format("empreinte {} refusée", algorithm_name(digest));
  int signed_digest = NID_undef;
  int key = NID_undef;
  if (OBJ_find_sigid_algs(algorithm_nid(signature), &signed_digest, &key) == 1 && signed_digest != NID_undef &&
      !strong_digest(signed_digest))
    return fmt::format("algorithme de signature {} refusé", algorithm_name(signature));
  return std::nullopt;
}

}  // namespace

std::filesystem::path signature_path(const std::filesystem::path& package) {
  std::filesystem::path p = package;
  p += ".p7s";
  return p;
}

Status check_publisher_signature(const std::filesystem::path& package, std::string_view content,
                                 const TrustAnchors& anchors) {
  ERR_clear_error();
  auto der = platform::read_bounded_file(signature_path(package), kSignatureLimit);
  if (!der) return invalid(der.error());

  BioPtr der_bio(BIO_new_mem_buf(der->data(), static_cast<int>(der->size())));
  CmsPtr cms(der_bio ? d2i_CMS_bio(der_bio.get(), nullptr) : nullptr);
  if (!cms) return invalid(openssl_reason("signature illisible"));

  StorePtr store(X509_STORE_new());
  if (!store) return invalid(openssl_reason("magasin de certificats indisponible"));
  const int loaded = anchors.ca_file.empty() ? X509_STORE_set_default_paths(store.get())
                                             : X509_STORE_load_file(store.get(), anchors.ca_file.c_str());
  if (loaded != 1) return invalid(openssl_reason("magasin de certificats illisible"));
  // The chain must lead to a trusted authority. The library has no code-signing purpose to
  // check it against (its default, e-mail signing, would refuse a code-signing certificate):
  // the usages are checked below, on every certificate of the chain.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  // Certificates signed with MD5 or SHA-1, and keys too short to count, are refused along the
  // chain (the trusted authority's signature of itself excepted): the library's first security
  // level forbids them, and without a level it checks none.
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_get0_param(store.get()), 1);

  // Every signer is held to every rule, so that no signer's place in the file changes the
  // outcome: the algorithms first, before anything is computed with them.
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  const int signer_count = infos != nullptr ? sk_CMS_SignerInfo_num(infos) : 0;
  if (signer_count == 0) return invalid("signataire introuvable");
  for (int i = 0; i < signer_count; ++i) {
    if (auto refused = algorithm_refusal(sk_CMS_SignerInfo_value(infos, i))) return invalid(*refused);
  }

  // The bytes already checked against the manifest, not the file again: what is verified is
  // what was measured, and nothing is opened twice.
  BioPtr signed_bytes(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!signed_bytes) return invalid(openssl_reason("mémoire insuffisante"));
  if (CMS_verify(cms.get(), nullptr, store.get(), signed_bytes.get(), nullptr, CMS_BINARY) != 1)
    return invalid(openssl_reason("vérification refusée"));

  // The verification found each signer's certificate; each must be the publisher's, meant for
  // code signing under authorities that allow it.
  CertificatesPtr signers(CMS_get0_signers(cms.get()), free_signers);
  if (!signers || sk_X509_num(signers.get()) != signer_count) return invalid("signataire introuvable");
  for (int i = 0; i < signer_count; ++i) {
    X509* signer = sk_X509_value(signers.get(), i);
    if (!signer) return invalid("signataire introuvable");
    if (auto refused = chain_refusal(signer, cms.get(), store.get())) return invalid(*refused);
    const std::string common_name = subject_attribute(signer, NID_commonName);
    const std::string organisation = subject_attribute(signer, NID_organizationName);
    if (common_name != kPublisherCommonName || organisation != kPublisherOrganisation)
      return error(fmt::format("signé par un autre éditeur ({}) : mise à jour refusée", common_name));
  }
  return ok_status();
}

}  // namespace mardelion
