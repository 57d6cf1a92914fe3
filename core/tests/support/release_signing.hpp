#pragma once
// A release publisher for tests: an Ed25519 key pair from a fixed seed, manifests signed with it,
// and packages with the right size and digest.

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdint>
#include <string>

#include "update/manifest.hpp"

namespace mardelion::testing {

class TestPublisher {
 public:
  explicit TestPublisher(uint8_t seed_byte = 7) {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (auto& b : seed) b = seed_byte;
    crypto_sign_seed_keypair(public_, secret_, seed);
  }

  std::string key() const { return to_hex(public_, sizeof public_) + "\n"; }

  std::string sign(const std::string& payload) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), secret_);
    return to_hex(sig, sizeof sig);
  }

  // {"payload": ..., "signature": ...} with the payload signed as it is.
  std::string manifest(const std::string& payload) const {
    return nlohmann::json{{"payload", payload}, {"signature", sign(payload)}}.dump();
  }

  // A Release payload for `package` (its real size and digest).
  static std::string release_payload(const std::string& version, const std::string& package,
                                     const std::string& product = "Mardelion") {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(package.data()), package.size());
    return nlohmann::json{{"product", product},
                          {"version", version},
                          {"size", package.size()},
                          {"sha256", to_hex(digest, sizeof digest)},
                          {"released", "14 décembre 2026"},
                          {"notes", "Corrections."}}
        .dump();
  }

 private:
  unsigned char public_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_[crypto_sign_SECRETKEYBYTES];
};

}  // namespace mardelion::testing
