/*
 * Makes the pairing secrets from libsodium's generator: random bytes and numbers, hex tokens,
 * six-digit codes and SHA-256 token digests. Each entry point that calls libsodium first runs
 * ensure_sodium, which initialises the library once per process and aborts if that fails.
 */
#include "lan_random.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace mardelion {
namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when the system generator cannot
  // be opened.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("générateur aléatoire du système indisponible\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

std::string to_hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::array<uint8_t, 24> random_bytes() {
  ensure_sodium();
  std::array<uint8_t, 24> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

uint32_t random_u32() {
  ensure_sodium();
  return randombytes_random();
}

std::string new_token() {
  const auto bytes = random_bytes();
  return to_hex(bytes.data(), bytes.size());
}

// The modulo keeps at most six digits and the format pads with zeros: 4294967295 gives "967295",
// 42 gives "000042".
std::string access_code_from(uint32_t number) { return fmt::format("{:06}", number % 1'000'000u); }

std::string new_access_code() { return access_code_from(random_u32()); }

std::string token_digest(std::string_view token) {
  ensure_sodium();
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return to_hex(digest, sizeof digest);
}

bool is_token_digest(std::string_view text) {
  // Upper-case digits or any other length fail, so make_lan_state hashes such a value again as a
  // raw token.
  if (text.size() != crypto_hash_sha256_BYTES * 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace mardelion
