/*
 * Tests reading a signed update manifest: an envelope, either an object or a two-element array,
 * holds a payload text and a hex signature, and that signature is checked with an Ed25519 key
 * before the payload is read as a release. Envelopes are built by hand through envelope() or by
 * TestPublisher, and each outcome is compared as one error string. A payload that fails the
 * signature check is never parsed, so a bad signature over a non-release gives the signature
 * error, not the unreadable one. The last tests pin down hex decoding, version triples, their
 * comparison and the running version.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release_signing.hpp"
#include "update/manifest.hpp"

namespace mardelion {
namespace {

using testing::TestPublisher;

// Every refused signature gives this one text, whether the payload changed, the key is degenerate
// or S is not reduced.
constexpr const char* kSignatureError = "signature du manifeste invalide : mise à jour refusée";

// The payload goes in as a JSON string, so it is escaped in the dump. The signature is passed as
// given, so malformed hex can reach the parser.
std::string envelope(const std::string& payload, const std::string& signature) {
  return nlohmann::json{{"payload", payload}, {"signature", signature}}.dump();
}

// Folds both outcomes into one string, so EXPECT_EQ can compare accepted and refused cases alike.
std::string error_of(const Result<Release>& r) { return r ? std::string("(accepté)") : r.error(); }

// RFC 8032, section 7.1, tests 1 and 2: the signatures verify, and since their messages are no
// release the payload is refused only after the check; one changed bit fails the check.
TEST(UpdateManifest, Rfc8032VectorsVerifyStrictly) {
  // Hex key, raw message and hex signature, as the RFC vectors give them.
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  } vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
       "5141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "r",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
  };
  // The genuine signature verifies, so the refusal comes from reading "" or "r" as a release.
  // Changing one hex digit of R turns it into the signature error.
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    EXPECT_EQ(error_of(parse_signed_manifest(envelope(v.message, v.signature), v.key)), "manifeste illisible");
    std::string flipped = v.signature;
    // '0' becomes '1' and anything else becomes '0', so the digit always changes. Index 10 lies in
    // the first 64 hex digits, which is R.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    EXPECT_EQ(error_of(parse_signed_manifest(envelope(v.message, flipped), v.key)), kSignatureError);
  }
}

// A strict verifier refuses a small-order key or R, and an S of at least L, even where the
// verification equation alone would pass.
TEST(UpdateManifest, StrictFormRefusesWhatThePlainEquationWouldAccept) {
  const std::string identity = "01" + std::string(62, '0');  // the neutral point: small order
  const std::string zero_s(64, '0');
  // Key and R the neutral point, S = 0: [S]B − [k]A = R holds for every message.
  EXPECT_EQ(error_of(parse_signed_manifest(envelope("{}", identity + zero_s), identity)), kSignatureError);

  // A valid signature with the group order L added to S.
  TestPublisher publisher;
  // The second argument is the package content whose size and digest the payload records.
  const std::string payload = TestPublisher::release_payload("1.0.0", "x");
  // 64 bytes: R in bytes 0 to 31, S in bytes 32 to 63, both little-endian.
  auto sig = *hex_decode(publisher.sign(payload));
  static const uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds L to S byte by byte with carry. For example, a low byte of 0x20 gives 0x20 + 0xed =
  // 0x10d, which stores 0x0d and carries 1. S + L is congruent to S modulo L, and it stays below
  // 2^256, so only the rule S < L can refuse it.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kOrder[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_EQ(error_of(parse_signed_manifest(envelope(payload, to_hex(sig)), publisher.key())), kSignatureError);
  // The untouched signature still passes, so the refusal above comes from S alone.
  EXPECT_TRUE(parse_signed_manifest(publisher.manifest(payload), publisher.key()));
}

TEST(UpdateManifest, KeyMustBe32BytesOfACurvePoint) {
  TestPublisher publisher;
  const std::string manifest = publisher.manifest(TestPublisher::release_payload("1.0.0", "x"));
  const std::string good = publisher.key();
  // Keys of 31 and 33 bytes, a y with no curve point, and a non-hex first byte all give the same
  // key error.
  for (const std::string& key : {good.substr(0, 62), good.substr(0, 64) + "ab",
                                 "02" + std::string(62, '0') /* no point has this y */, std::string("zz") + good.substr(2)}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(error_of(parse_signed_manifest(manifest, key)), "clé publique de mise à jour invalide");
  }
  // The built-in key is well formed (its line feed ignored).
  EXPECT_EQ(std::string(UPDATE_PUBLIC_KEY).size(), 65u);
  // 65 characters are 64 hex digits and a line feed, and the decoder skips the blank.
  EXPECT_EQ(hex_decode(UPDATE_PUBLIC_KEY)->size(), 32u);
}

TEST(UpdateManifest, SignatureText) {
  TestPublisher publisher;
  const std::string payload = TestPublisher::release_payload("1.0.0", "x");
  const std::string sig = publisher.sign(payload);
  std::string upper = sig;
  // Uppercase hex must still decode, as must the signature wrapped in blanks.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& accepted : {upper, " \t" + sig + "\n"}) {
    EXPECT_TRUE(parse_signed_manifest(envelope(payload, accepted), publisher.key())) << accepted;
  }
  std::string not_hex = sig;
  not_hex[0] = 'g';
  // 63 bytes, 65 bytes, an odd digit count and a non-hex digit all give the unreadable error,
  // which differs from the signature error.
  for (const std::string& unreadable : {sig.substr(0, 126), sig + "ab", sig.substr(0, 127), not_hex}) {
    EXPECT_EQ(error_of(parse_signed_manifest(envelope(payload, unreadable), publisher.key())),
              "signature du manifeste illisible");
  }
  // A signature of another payload, and the payload changed by one blank.
  EXPECT_EQ(error_of(parse_signed_manifest(envelope(payload + " ", sig), publisher.key())), kSignatureError);
  // A genuine signature of a different text is refused over this payload.
  EXPECT_EQ(error_of(parse_signed_manifest(envelope(payload, publisher.sign(payload + " ")), publisher.key())),
            kSignatureError);
}

TEST(UpdateManifest, PayloadSignedAsDecodedText) {
  TestPublisher publisher;
  const std::string payload = R"({"product":"Mardelion","version":"1.2.0","size":5,"sha256":"ab"})";
  // "M" written as an escape in the envelope: the decoded text, and so the signature, is the same.
  std::string escaped = publisher.manifest(payload);
  const auto at = escaped.find("Mardelion");
  // Replaces the first 'M' of the product name with a JSON escape. The signature covers the
  // decoded payload, so it still verifies.
  escaped.replace(at, 1, "\\u004d");
  auto release = parse_signed_manifest(escaped, publisher.key());
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "1.2.0");
  // Fields absent from the payload come back empty.
  EXPECT_EQ(release->released, "");
  EXPECT_EQ(release->notes, "");
}

TEST(UpdateManifest, ReleaseFieldsAndLimits) {
  TestPublisher publisher;
  const std::string key = publisher.key();
  // Every payload is signed properly, so each refusal below concerns the release fields only.
  auto check = [&](const std::string& payload) { return error_of(parse_signed_manifest(publisher.manifest(payload), key)); };
  const std::string tail = R"(,"sha256":"AB"})";
  struct Case {
    std::string payload;
    std::string expected;
  } cases[] = {
      {R"({"product":"Mardelion","version":"1.0.0","size":209715200)" + tail, "(accepté)"},
      {R"(["Mardelion","1.0.0",1,"ab","hier"])", "(accepté)"},
      {R"({"extra":{"a":[1,2]},"product":"Mardelion","version":"1.0.0","size":1)" + tail, "(accepté)"},
      {R"({"product":"Mardelion","version":"1.0.0","size":209715201)" + tail, "taille annoncée invalide"},
      {R"({"product":"Mardelion","version":"1.0.0","size":0)" + tail, "taille annoncée invalide"},
      {R"({"product":"Mardelion","version":"1.0.0","size":-1)" + tail, "manifeste illisible"},
      {R"({"product":"Mardelion","version":"1.0.0","size":1.5)" + tail, "manifeste illisible"},
      {R"({"product":"Mardelion","version":"1.0.0","size":1e3)" + tail, "manifeste illisible"},
      {R"({"product":"Mardelion","version":"1.0.0","size":"1")" + tail, "manifeste illisible"},
      {R"({"product":"Mardelion","version":"1.0.0","size":1})", "manifeste illisible"},
      {R"({"product":"Mardelion","product":"Mardelion","version":"1.0.0","size":1)" + tail, "manifeste illisible"},
      {R"(["Mardelion","1.0.0",1,"ab","hier","notes","de trop"])", "manifeste illisible"},
      {R"(["Mardelion","1.0.0",1])", "manifeste illisible"},
      {R"({"product":"mardelion","version":"1.0.0","size":1)" + tail, "ce manifeste ne concerne pas Mardelion"},
      {R"({"product":"Autre","version":"1.0.0","size":1)" + tail, "ce manifeste ne concerne pas Mardelion"},
      {R"({"product":"Mardelion","version":"1.0","size":1)" + tail, "numéro de version invalide"},
      {std::string(130, '[') + std::string(130, ']'), "manifeste illisible"},
      {"\xEF\xBB\xBF" R"(["Mardelion","1.0.0",1,"ab"])", "manifeste illisible"},
      {R"(["Mardelion","1.0.0",1,"ab"] {})", "manifeste illisible"},
      {R"(["Mardelion","1.0.0",1,"ab"])" "\n\r\t ", "(accepté)"},
  };
  // Size 209715200 (200 × 1024 × 1024) passes, one more or 0 is an invalid size, and a size that
  // is not a plain non-negative integer is unreadable. Arrays of 4 or 5 elements pass, while 3 or
  // 7 do not. A duplicate key, a BOM, trailing text or nesting 130 deep is refused, and trailing
  // blanks are not.
  for (const auto& c : cases) EXPECT_EQ(check(c.payload), c.expected) << c.payload;

  // Nesting up to 128 levels inside a skipped value is fine.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // The value of "x" nests 127 deep inside the outer object, so the whole payload reaches 128
  // levels.
  EXPECT_EQ(check(R"({"x":)" + deep + R"(,"product":"Mardelion","version":"1.0.0","size":1)" + tail), "(accepté)");
}

TEST(UpdateManifest, EnvelopeForms) {
  TestPublisher publisher;
  const std::string payload = TestPublisher::release_payload("1.0.0", "x");
  const std::string sig = publisher.sign(payload);
  const std::string as_array = nlohmann::json::array({payload, sig}).dump();
  // The array form is the payload first, then the signature.
  EXPECT_TRUE(parse_signed_manifest(as_array, publisher.key()));
  EXPECT_TRUE(parse_signed_manifest(as_array + "\n", publisher.key()));
  for (const std::string& unreadable :
       {nlohmann::json::array({payload}).dump(), nlohmann::json::array({payload, sig, "x"}).dump(), as_array + "{}",
        "\xEF\xBB\xBF" + as_array, std::string("[\"\xFF\",\"") + sig + "\"]", std::string("{}")}) {
    // Wrong element counts, trailing text, a BOM, a byte that is not UTF-8 inside the payload and
    // an empty object all count as unreadable.
    EXPECT_EQ(error_of(parse_signed_manifest(unreadable, publisher.key())), "manifeste illisible") << unreadable;
  }
  // An unsigned payload is never read: a wrong signature over a non-release says "invalide".
  EXPECT_EQ(error_of(parse_signed_manifest(envelope("pas une version", sig), publisher.key())), kSignatureError);
}

TEST(UpdateManifest, HexText) {
  EXPECT_EQ(*hex_decode(""), std::vector<uint8_t>{});
  // Blanks around the digits are skipped and both letter cases decode.
  EXPECT_EQ(*hex_decode(" 0aFf\n"), (std::vector<uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(*hex_decode("+a"), std::vector<uint8_t>{0x0a});
  for (const char* bad : {"a", "0g", "-1", "é0", "a +"}) EXPECT_FALSE(hex_decode(bad)) << bad;
  const uint8_t bytes[] = {0x00, 0x7f, 0xab};
  EXPECT_EQ(to_hex(bytes, 3), "007fab");
  EXPECT_EQ(to_hex(bytes, 0), "");
}

TEST(UpdateManifest, VersionsParseAndCompare) {
  EXPECT_EQ(*parse_version("1.2.3"), (VersionTriple{1, 2, 3}));
  EXPECT_EQ(*parse_version("01.02.03"), (VersionTriple{1, 2, 3}));
  EXPECT_EQ(*parse_version("999999.0.0"), (VersionTriple{999999, 0, 0}));
  // Leading zeros are accepted and 999999 still fits in a part, while 1234567, signs, blanks and
  // suffixes are refused.
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.3.", "a1.2.3", " 1.2.3", "1.2.3-beta", "1.2.+3", "1234567.0.0", "1..3", ""})
    EXPECT_FALSE(parse_version(bad)) << bad;

  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.9", true}, {"01.2.3", "1.2.3", false}, {"0.1.0", "0.1.0", false}, {"0.0.9", "0.1.0", false},
      {"0.1.1", "0.1.0", true},  {"2.0.0", "x", false},       {"x", "0.1.0", false},
  };
  // Parts compare as numbers, so 1.10.0 is newer than 1.9.9. Equal triples are not newer, and an
  // unparsable side on either end gives false.
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " / " << c.current;
}

// What the update check compares and Réglages shows is the version the build gives the package,
// in the form of a release's version.
TEST(UpdateManifest, RunningVersionIsTheBuildsOwn) {
  // The running version must be the build's project version and must read as a release version.
  EXPECT_STREQ(kRunningVersion, MARDELION_PROJECT_VERSION);
  EXPECT_TRUE(parse_version(kRunningVersion)) << kRunningVersion;
}

}  // namespace
}  // namespace mardelion
