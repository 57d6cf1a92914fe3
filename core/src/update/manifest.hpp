#pragma once
// The signed release manifest ("version.json"): an envelope holding the exact payload text and
// its Ed25519 signature. Nothing of the payload is believed before the signature has been
// checked against the built-in key, and every stage checks it again from the bytes it holds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace mardelion {

// The release publisher's Ed25519 public key: 64 lower-case hexadecimal digits and a line feed.
// Set at configure time (MARDELION_UPDATE_PUBLIC_KEY); its private half never enters the program.
extern const char* const UPDATE_PUBLIC_KEY;

// The program's own version, compared with every offered release: the project's version in the
// top CMakeLists.txt, the one the package carries.
extern const char* const kRunningVersion;

// Largest accepted manifest, in bytes, wherever it is read from.
inline constexpr std::size_t kManifestLimit = 65536;
// Largest accepted package.
inline constexpr uint64_t kPackageSizeLimit = 209715200;

struct Release {
  std::string product;
  std::string version;
  uint64_t size = 0;
  std::string sha256;
  std::string released;
  std::string notes;
  friend bool operator==(const Release&, const Release&) = default;
};

struct Envelope {
  std::string payload;
  std::string signature;
};

using VersionTriple = std::array<uint32_t, 3>;

// The only way to obtain a Release: key, envelope, signature, then the payload's fields.
Result<Release> parse_signed_manifest(std::string_view manifest, std::string_view key);

// Hexadecimal text to bytes (white space at both ends ignored); nothing when not hexadecimal.
std::optional<std::vector<uint8_t>> hex_decode(std::string_view text);

// Two lower-case digits per byte.
std::string to_hex(const uint8_t* bytes, std::size_t size);
inline std::string to_hex(const std::vector<uint8_t>& bytes) { return to_hex(bytes.data(), bytes.size()); }

// "a.b.c", each part 1 to 6 ASCII digits.
std::optional<VersionTriple> parse_version(std::string_view text);

// Both parse and the candidate's triple is greater.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace mardelion
