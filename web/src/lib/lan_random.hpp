#pragma once
// Secrets of the LAN pairing: bearer tokens, the six-digit access code and the digests under
// which tokens are kept. Random numbers come from the system generator; if it is unavailable
// the process ends, since no safe token could be made.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mardelion {

// 24 bytes from the system random-number generator.
std::array<uint8_t, 24> random_bytes();
uint32_t random_u32();

// 48 lower-case hexadecimal characters: `random_bytes` in byte order.
std::string new_token();

// Six decimal digits with leading zeros (random_u32 modulo 1,000,000).
std::string new_access_code();
// The formatting step of `new_access_code`, for a given number.
std::string access_code_from(uint32_t number);

// A token is a secret: the server keeps, compares and hands to the settings only its SHA-256
// digest, 64 lower-case hexadecimal characters.
std::string token_digest(std::string_view token);
bool is_token_digest(std::string_view text);

}  // namespace mardelion
